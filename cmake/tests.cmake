# How a GoogleTest program becomes ctest tests: one line per test program,
#   skewbit_gtest(LABEL TARGET [SOURCES f.cpp...] [LIBS lib...] [DEPENDS target...]
#                 [DEFINES NAME=value...] [TIMEOUT seconds] [PROCESSORS n]
#                 [SERIAL gtest-filter] [OWN_MAIN])
# builds TARGET (from TARGET.cpp unless SOURCES are named), links GTest's main
# (unless OWN_MAIN) and registers each of its cases as its own ctest test,
# LABEL.Suite.Case with label LABEL, so `ctest -j` spreads them. SERIAL names the
# cases (a gtest filter, e.g. Loader.UnderFullCpuLoad) that load the whole machine
# and so run alone (RUN_SERIAL). PROCESSORS tells ctest how many CPUs each case
# keeps busy, so that `ctest -j` starts fewer of them side by side.
include(GoogleTest)
find_package(GTest REQUIRED)

# Every test runs with TMPDIR here, in the build folder: what a killed test could
# not remove stays out of /tmp, and scripts/test empties it and checks it is left
# empty. Tests make their temporary files under TMPDIR.
set(SKEWBIT_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${SKEWBIT_TEST_TMPDIR})
set(SKEWBIT_TEST_ENVIRONMENT "TMPDIR=${SKEWBIT_TEST_TMPDIR}")
# Every test runs through this launcher, which gives it a home of its own (HOME,
# XDG_RUNTIME_DIR and the XDG folders) under TMPDIR and removes it after: what
# the programs a test starts write for themselves never reaches the user's home.
# add_test() lines put it in front of their command; skewbit_gtest() sets it as
# the program's CROSSCOMPILING_EMULATOR, which gtest_discover_tests runs it under.
set(SKEWBIT_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/support/private-home)

function(skewbit_gtest label target)
  cmake_parse_arguments(T "OWN_MAIN" "TIMEOUT;PROCESSORS;SERIAL" "SOURCES;LIBS;DEPENDS;DEFINES" ${ARGN})
  if(NOT T_SOURCES)
    set(T_SOURCES ${target}.cpp)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  if(T_DEFINES)
    target_compile_definitions(${target} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${target} ${T_DEPENDS})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${SKEWBIT_TEST_LAUNCHER})
  set(properties LABELS ${label} ENVIRONMENT ${SKEWBIT_TEST_ENVIRONMENT})
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_PROCESSORS)
    list(APPEND properties PROCESSORS ${T_PROCESSORS})
  endif()
  set(common TEST_PREFIX "${label}." NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(T_SERIAL)
    gtest_discover_tests(${target} ${common} TEST_FILTER "-${T_SERIAL}" PROPERTIES ${properties})
    gtest_discover_tests(${target} ${common} TEST_FILTER "${T_SERIAL}" PROPERTIES ${properties} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${target} ${common} PROPERTIES ${properties})
  endif()
endfunction()
