# cmake -DOUT=<file.cpp> -DROOT=<folder> -DFILES=<a;b;c> -P embed.cmake
# Writes a C++ source holding the files' bytes, named by their path below ROOT, sorted by name.
list(SORT FILES)
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS FILES)
  file(RELATIVE_PATH rel ${ROOT} ${f})
  file(READ ${f} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kData${i}[] = {${bytes}0x00};\n")
  string(APPEND table "    {\"${rel}\", std::string_view(reinterpret_cast<const char*>(kData${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the files under localdb/ at build time. Do not edit.\n"
  "#include \"localdb/localdb.h\"\n\nnamespace localdb {\nnamespace {\n${body}\n"
  "const File kFiles[] = {\n${table}    {\"\", {}},\n};\n}  // namespace\n\n"
  "std::span<const File> Files() { return std::span<const File>(kFiles, ${i}); }\n\n}  // namespace localdb\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
