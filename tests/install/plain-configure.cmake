# A plain configure of the source tree, as a packager (or README's Install) runs it:
# tests and benchmarks stay off, and no package only they need is looked for.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P plain-configure.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a plain configure failed:\n${log}")
endif()
file(STRINGS "${WORK_DIR}/CMakeCache.txt" cache)
set(problems)
foreach(line IN LISTS cache)
  # What find_package, pkg_check_modules and find_program of the tests and
  # benchmarks leave in the cache.
  if(line MATCHES "^(GTest_DIR|GTEST_[A-Z_]+|benchmark_DIR|SPNG_[A-Z_]+|FFMPEG_PROGRAM|FFPROBE_PROGRAM|SKEWBIT_SYSTEM_PYTHON3)[:=]")
    list(APPEND problems "looked for: ${line}")
  endif()
  if(line MATCHES "^SKEWBIT_BUILD_(TESTS|BENCH):BOOL=(.*)$" AND NOT CMAKE_MATCH_2 STREQUAL "OFF")
    list(APPEND problems "SKEWBIT_BUILD_${CMAKE_MATCH_1} is ${CMAKE_MATCH_2} by default")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "a plain configure reaches beyond the run packages:\n  ${text}")
endif()
message(STATUS "a plain configure needs only the run packages")
