# Source lists that more than one build uses, relative to the source tree: the
# pure core (the native skewbit_core library and the web page's WebAssembly) and
# the web page's bridge. scripts/build-web reads them by running this file:
#   cmake -DPRINT=SKEWBIT_WEB_SOURCES -P cmake/sources.cmake   (one path a line)
set(SKEWBIT_CORE_SOURCES src/glitch.cpp src/glitch_rgba.cpp src/controls.cpp src/glitcher.cpp
  src/rgba_glitcher.cpp src/segment_history.cpp)
# The decoder's header-first damage checks, which need no decoder: the page runs
# them before the browser decodes a file.
set(SKEWBIT_DAMAGE_CHECK_SOURCES decode/ofPictureCheck.cpp decode/ofPictureDamage.cpp decode/ofFrameDamage.cpp
  decode/ofJpegDamage.cpp decode/ofGifBlocks.cpp decode/ofImageSource.cpp)
# Turning frames upright by their orientation, for clip and camera frames the
# browser hands over as stored.
set(SKEWBIT_ORIENT_SOURCES decode/orientation.cpp)
set(SKEWBIT_WEB_SOURCES web/skewbit_web.cpp web/picture_check.cpp ${SKEWBIT_CORE_SOURCES}
  ${SKEWBIT_DAMAGE_CHECK_SOURCES} ${SKEWBIT_ORIENT_SOURCES})

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED PRINT)
  if(NOT DEFINED ${PRINT})
    message(FATAL_ERROR "no source list named ${PRINT}")
  endif()
  foreach(source IN LISTS ${PRINT})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${source}")
  endforeach()
endif()
