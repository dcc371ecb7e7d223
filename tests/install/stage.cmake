# Stages a plain `cmake --install` of the whole build (no component chosen, so any
# stray install rule would show) into STAGE_DIR as DESTDIR, with prefix /usr.
#   cmake -DBUILD_DIR=... -DSTAGE_DIR=... -P stage.cmake
file(REMOVE_RECURSE "${STAGE_DIR}")
set(ENV{DESTDIR} "${STAGE_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
