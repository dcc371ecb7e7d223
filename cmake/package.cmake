# The Debian package: `cpack -G DEB` in the build folder writes
# skewbit_<version>_<arch>.deb from the install component `skewbit` alone (no
# tests, benchmarks or build-time tools). Depends come from the linked libraries
# (dpkg-shlibdeps), so a library linked later is picked up without an edit here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skewbit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SKEWBIT_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)  # MIT; the package's copyright file says so
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "glitch a photograph live, or render the glitch to files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Skewbit;skewbit;/")
# Stripped programs and compressed manual pages, as Debian ships them, in one
# pre-build step. Not CPACK_STRIP_FILES: it runs a bare `strip`, which keeps the
# .comment section that dh_strip removes (lintian: binary-has-unneeded-section),
# and CPack's DEB generator does not compress manual pages at all.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-staging.cmake)
# No maintainer scripts: CPack's own ldconfig calls are taken out of the package.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-finish.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary line first itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Skewbit shows a photograph in a window, untouched at the left and, recomputed
every frame, a corrupted copy at the right: colour channels sampled from pixels
further ahead, a blanked band and pure green marker pixels. The arrow keys and
a and z change the glitch while it runs.
.
skewbit-render makes the same pictures without a window, byte for byte: single
pictures, whole folders, parameter sweeps as frames or an animated GIF.
.
The frei0r filter skewbit glitches video inside ffmpeg, MLT (Kdenlive, Shotcut)
and GStreamer, with its Kdenlive effect description and Shotcut filter panel.
.
Skewbit is free software under the MIT licence.")

include(CPack)
