# kvx_embed(<target> NAMESPACE <ns> BASE <dir> FILES <files...>)
# Builds the given files into <target> as one sorted table of
# {relative path, bytes}. The generated header declares
#   namespace <ns> { struct EmbeddedFile { std::string_view path; std::string_view data; };
#                    std::span<const EmbeddedFile> Files(); }
# and the table is sorted by path so look-ups can binary search.
function(kvx_embed target)
  cmake_parse_arguments(A "" "NAMESPACE;BASE;HEADER" "FILES" ${ARGN})
  set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(abs_files)
  foreach(f IN LISTS A_FILES)
    list(APPEND abs_files ${A_BASE}/${f})
  endforeach()
  list(SORT A_FILES)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} -DNS=${A_NAMESPACE} -DBASE=${A_BASE}
            -DHEADER=${A_HEADER} "-DFILES=${A_FILES}"
            -P ${PROJECT_SOURCE_DIR}/cmake/KvxEmbedGen.cmake
    DEPENDS ${abs_files} ${PROJECT_SOURCE_DIR}/cmake/KvxEmbedGen.cmake
    COMMENT "Embedding ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
endfunction()
