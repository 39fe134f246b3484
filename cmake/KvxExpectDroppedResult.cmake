# cmake -DCXX=<compiler> -DROOT=<source root> -DSOURCE=<file> -P this-file
# Passes when SOURCE compiles as it stands and fails with a nodiscard error
# once KVX_DROP_RESULT is defined: a dropped Result or Status must not build.
set(flags -std=c++23 -fsyntax-only -Werror -I${ROOT} ${SOURCE})
execute_process(COMMAND ${CXX} ${flags} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the snippet does not build as it stands:\n${err}")
endif()
execute_process(COMMAND ${CXX} ${flags} -DKVX_DROP_RESULT RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a dropped Status built without error")
endif()
string(REGEX MATCHALL "kvx::Status[^\n]*nodiscard|kvx::Result<int>[^\n]*nodiscard" hits "${err}")
list(LENGTH hits n)
if(NOT n EQUAL 2)
  message(FATAL_ERROR "expected two nodiscard errors (Status and Result), got:\n${err}")
endif()
