# Shared compile settings for the project's own code.
add_library(kvx_warnings INTERFACE)
target_compile_options(kvx_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wformat=2 -Werror
  # GCC 12 reports false overlaps inside libstdc++'s string concatenation at
  # -O3 (a known compiler fault), so this one check cannot be an error.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

# kvx_library(<name> DEPS <libs...> [TEST_DEPS <libs...>]
#             [SOURCES <files...>] [HEADERS <files...>] [NO_TESTS])
# One static library per directory: every *.cpp beside the CMakeLists.txt
# except *_test.cpp. The *_test.cpp files become one GoogleTest executable.
# A directory that holds two layers names each one's files: SOURCES and
# HEADERS (relative to the directory) then replace the globbing, and
# NO_TESTS leaves the tests to the other library of the directory.
# Every library is recorded for the layering check (kvx_layering_check).
function(kvx_library name)
  cmake_parse_arguments(A "NO_TESTS" "" "DEPS;TEST_DEPS;SOURCES;HEADERS" ${ARGN})
  if(A_SOURCES)
    list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
    list(TRANSFORM A_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE owned)
    list(APPEND owned ${srcs})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
    file(GLOB owned CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND owned ${srcs})
  endif()
  set_property(GLOBAL APPEND PROPERTY KVX_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY KVX_OWNED_${name} ${owned})
  set_property(GLOBAL PROPERTY KVX_DEPS_${name} ${A_DEPS})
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
  if(NOT A_NO_TESTS)
    kvx_unit_tests(${name} ${name} ${A_TEST_DEPS})
  endif()
endfunction()

# kvx_layering_check(): a test that fails when a library's own files include
# a header of a library it does not depend on (directly or through its
# dependencies), so a lower layer cannot reach up into a higher one.
function(kvx_layering_check)
  get_property(libs GLOBAL PROPERTY KVX_LIBRARIES)
  set(manifest "")
  foreach(lib IN LISTS libs)
    # The dependency closure among the recorded libraries.
    set(allowed ${lib})
    set(todo ${lib})
    while(todo)
      list(POP_FRONT todo cur)
      get_property(deps GLOBAL PROPERTY KVX_DEPS_${cur})
      foreach(d IN LISTS deps)
        if(d IN_LIST libs AND NOT d IN_LIST allowed)
          list(APPEND allowed ${d})
          list(APPEND todo ${d})
        endif()
      endforeach()
    endwhile()
    get_property(owned GLOBAL PROPERTY KVX_OWNED_${lib})
    foreach(f IN LISTS owned)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      string(APPEND manifest "file ${rel} ${lib}\n")
    endforeach()
    list(JOIN allowed "," allowed_text)
    string(APPEND manifest "lib ${lib} ${allowed_text}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layering.txt "${manifest}")
  add_test(NAME layering
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DMANIFEST=${PROJECT_BINARY_DIR}/layering.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/KvxLayeringCheck.cmake)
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
