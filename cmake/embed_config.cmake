# cmake -DOUT=<file.cpp> -DTEMPLATE=<offline.yaml.in> -DDEPLOYMENT=<deploy.cmake> -P embed_config.cmake
# Fills the configuration template with the deployment's values and writes a C++ source holding
# the text as config::BuiltinConfigText(). A value the template asks for and the deployment
# lacks stops the build, so no placeholder reaches the program.
include(${DEPLOYMENT})
get_filename_component(deploy_dir ${DEPLOYMENT} DIRECTORY)
foreach(n 1 2)
  file(READ ${deploy_dir}/${BEARER_KEY_${n}_FILE} key)
  string(STRIP "${key}" key)
  if(key MATCHES "PRIVATE")
    message(FATAL_ERROR "${BEARER_KEY_${n}_FILE}: a verification key must be a public key")
  endif()
  # Block scalar lines of the key list are indented by eight blanks.
  string(REPLACE "\n" "\n        " key "${key}")
  set(BEARER_KEY_${n} "        ${key}")
endforeach()
file(READ ${TEMPLATE} text)
string(REGEX MATCHALL "@[A-Z0-9_]+@" wanted "${text}")
list(REMOVE_DUPLICATES wanted)
foreach(w IN LISTS wanted)
  string(REPLACE "@" "" name "${w}")
  if(NOT DEFINED ${name} OR "${${name}}" STREQUAL "")
    message(FATAL_ERROR "${DEPLOYMENT}: no value for ${name}")
  endif()
endforeach()
string(CONFIGURE "${text}" text @ONLY)
file(WRITE ${OUT}.yaml "${text}")
file(READ ${OUT}.yaml hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}.tmp "// Generated from configs/ and the deployment file at build time. Do not edit.\n"
  "#include <string_view>\n\nnamespace config {\nnamespace {\n"
  "const unsigned char kText[] = {${bytes}0x00};\n}  // namespace\n\n"
  "std::string_view BuiltinConfigText() {\n"
  "  return std::string_view(reinterpret_cast<const char*>(kText), ${size});\n}\n\n"
  "}  // namespace config\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
