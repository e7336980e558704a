# Runs a program again and again; every run must exit 0. A signal or any
# other status fails the test, naming the run and showing what it printed.
#
# usage: cmake -DPROGRAM=path -DRUNS=n -P run_repeatedly.cmake
foreach(run RANGE 1 ${RUNS})
  execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "run ${run} of ${RUNS} ended with: ${result}\n${output}")
  endif()
endforeach()
message(STATUS "${RUNS} runs, each exited 0")
