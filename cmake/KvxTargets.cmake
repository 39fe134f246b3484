# Shared compile settings for the project's own code.
add_library(kvx_warnings INTERFACE)
target_compile_options(kvx_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wformat=2 -Werror
  # GCC 12 reports false overlaps inside libstdc++'s string concatenation at
  # -O3 (a known compiler fault), so this one check cannot be an error.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

# kvx_library(<name> DEPS <libs...>)
# One static library per directory: every *.cpp beside the CMakeLists.txt
# except *_test.cpp. The *_test.cpp files become one GoogleTest executable.
function(kvx_library name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(NOT srcs)
    # A directory whose code has not been written yet.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${A_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE kvx_warnings)
  kvx_unit_tests(${name} ${name} ${A_TEST_DEPS})
endfunction()

# kvx_unit_tests(<lib-name> <libs...>): *_test.cpp of the current directory.
function(kvx_unit_tests name)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main kvx_warnings)
    target_compile_definitions(${name}_test PRIVATE
      KVX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KVX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES LABELS unit)
  endif()
endfunction()
