# Project-wide compile settings and the helpers every package's CMakeLists.txt uses.

add_compile_options(-Wall -Wextra -Wpedantic)
# Everything is threaded, and some pkg-config libraries (RE2) add -pthread to their users: give it
# to every target so the shared precompiled headers always match.
add_compile_options(-pthread)
add_link_options(-pthread)
# The test binaries carry their debug information and run to hundreds of megabytes; the LLVM
# linker writes them in a fraction of the GNU linker's time, so every edit-build-test turn and
# the CI build are shorter. The GNU linker stays where lld is missing.
find_program(ULVO_LLD ld.lld)
if(ULVO_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(ULVO_WERROR)
  add_compile_options(-Werror)
endif()
if(ULVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# One precompiled header of standard headers shared by every package library, and one with
# GoogleTest for every test binary: REUSE_FROM needs identical flags, which all our targets have.
add_library(ulvo_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_precompile_headers(ulvo_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)

if(ULVO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_library(ulvo_test_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(ulvo_test_pch PUBLIC GTest::gtest GTest::gmock)
  target_precompile_headers(ulvo_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h ${CMAKE_SOURCE_DIR}/cmake/test_pch.h)
endif()

# ulvo_package(DEPS <targets...> [SOURCES <files...>] [TEST_DEPS <targets...>] [NO_PCH])
#
# Declares the package in the current folder as the library target ulvo_<folder name>:
# every *.cpp of the folder except *_test.cpp (or SOURCES when given). The folder's
# *_test.cpp files become one test binary <folder name>_test, registered with CTest.
# The include root is the repository, so code includes "lib/cache/cache.h".
function(ulvo_package)
  cmake_parse_arguments(P "NO_PCH" "" "DEPS;SOURCES;TEST_DEPS" ${ARGN})
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(target ulvo_${name})

  if(P_SOURCES)
    set(sources ${P_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${P_DEPS})
    if(NOT P_NO_PCH)
      target_precompile_headers(${target} REUSE_FROM ulvo_pch)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()

  if(ULVO_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${target} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
      target_precompile_headers(${name}_test REUSE_FROM ulvo_test_pch)
      gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ENVIRONMENT "ULVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endfunction()
