# Install layout, as a Linux desktop program: the commands in bin/, the window
# program's bundle in lib/skewbit/ with its data folder three levels above the
# executable as in the build tree (a link to share/skewbit/data, where pictures
# belong), manual pages, menu entry, icons, docs and bash completion. Everything a
# user gets is in the component `skewbit`.

set(SKEWBIT_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${SKEWBIT_DIST_DIR})
string(REGEX REPLACE "^..., ([0-9]+) (...) ([0-9]+) .*$" "\\3-\\2-\\1" _date "${SKEWBIT_RELEASE_DATE}")
foreach(month Jan:01 Feb:02 Mar:03 Apr:04 May:05 Jun:06 Jul:07 Aug:08 Sep:09 Oct:10 Nov:11 Dec:12)
  string(REPLACE ":" ";" month "${month}")
  list(GET month 0 name)
  list(GET month 1 number)
  string(REPLACE "-${name}-" "-${number}-" _date "${_date}")
endforeach()
string(REGEX REPLACE "-([0-9])$" "-0\\1" SKEWBIT_RELEASE_DAY "${_date}")  # 2026-12-21

# skewbit-render.1 by help2man from the built tool's --help and --version, so it
# lists exactly the options the tool has; skewbit.1 is written by hand.
find_program(HELP2MAN_PROGRAM help2man REQUIRED)
add_custom_command(OUTPUT ${SKEWBIT_DIST_DIR}/skewbit-render.1
  COMMAND ${CMAKE_COMMAND} -E env HELP2MAN=${HELP2MAN_PROGRAM}
    ${CMAKE_SOURCE_DIR}/dist/man-page $<TARGET_FILE:skewbit-render>
    ${SKEWBIT_DIST_DIR}/skewbit-render.1 ${SKEWBIT_RELEASE_DAY} ${CMAKE_SOURCE_DIR}/dist/skewbit-render.h2m
  DEPENDS skewbit-render ${CMAKE_SOURCE_DIR}/dist/man-page ${CMAKE_SOURCE_DIR}/dist/skewbit-render.h2m
  COMMENT "Writing skewbit-render.1 from skewbit-render --help (help2man)" VERBATIM)
configure_file(dist/skewbit.1.in ${SKEWBIT_DIST_DIR}/skewbit.1 @ONLY)

# The Debian changelog, compressed as Debian keeps it (gzip -n: no name, no time).
configure_file(dist/changelog.in ${SKEWBIT_DIST_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${SKEWBIT_DIST_DIR}/changelog.gz
  COMMAND gzip -9 -n -k -f ${SKEWBIT_DIST_DIR}/changelog
  DEPENDS ${SKEWBIT_DIST_DIR}/changelog VERBATIM)

# Icons: a square of the bundled photograph, glitched by skewbit-render, at each size
# (skewbit-make-icon is declared in dist/).
set(_icon_square ${SKEWBIT_DIST_DIR}/icon-square.png)
set(_icon_glitched ${SKEWBIT_DIST_DIR}/icon-glitched.png)
add_custom_command(OUTPUT ${_icon_glitched}
  COMMAND $<TARGET_FILE:skewbit-make-icon> ${CMAKE_SOURCE_DIR}/data/original.jpg ${_icon_square} 256
  COMMAND $<TARGET_FILE:skewbit-render> --force --quiet --offset 12 --interval 200 --paint 0
    ${_icon_square} ${_icon_glitched}
  DEPENDS skewbit-make-icon skewbit-render ${CMAKE_SOURCE_DIR}/data/original.jpg
  COMMENT "Making the icon from the bundled photograph" VERBATIM)
set(_icons)
foreach(size ${SKEWBIT_ICON_SIZES})
  set(icon ${SKEWBIT_DIST_DIR}/icons/${size}x${size}/skewbit.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SKEWBIT_DIST_DIR}/icons/${size}x${size}
    COMMAND $<TARGET_FILE:skewbit-make-icon> ${_icon_glitched} ${icon} ${size}
    DEPENDS skewbit-make-icon ${_icon_glitched} VERBATIM)
  list(APPEND _icons ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
    COMPONENT skewbit)
endforeach()

add_custom_target(skewbit_dist ALL
  DEPENDS ${SKEWBIT_DIST_DIR}/skewbit-render.1 ${SKEWBIT_DIST_DIR}/changelog.gz ${_icons})

# bin/skewbit: a relative link to the bundled executable, which finds its data
# through its own resolved path (/proc/self/exe), wherever the prefix is.
file(RELATIVE_PATH _skewbit_link /${CMAKE_INSTALL_BINDIR} /${SKEWBIT_INSTALL_APP_DIR}/Skewbit)
file(CREATE_LINK ${_skewbit_link} ${SKEWBIT_DIST_DIR}/skewbit SYMBOLIC)
file(RELATIVE_PATH _data_link /${SKEWBIT_INSTALL_PRIVATE_DIR} /${SKEWBIT_INSTALL_DATA_DIR})
file(MAKE_DIRECTORY ${SKEWBIT_DIST_DIR}/private)
file(CREATE_LINK ${_data_link} ${SKEWBIT_DIST_DIR}/private/data SYMBOLIC)

install(TARGETS skewbit-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT skewbit)
install(FILES ${SKEWBIT_DIST_DIR}/skewbit DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT skewbit)
install(TARGETS Skewbit RUNTIME DESTINATION ${SKEWBIT_INSTALL_APP_DIR} COMPONENT skewbit)
# The sealed decoder both programs start, inside the bundle beside the window's
# executable (the render tool finds it at ../lib/skewbit/Skewbit.app/Contents/MacOS).
install(TARGETS skewbit-decode RUNTIME DESTINATION ${SKEWBIT_INSTALL_APP_DIR} COMPONENT skewbit)
# Its clip mode and its codecs, modules it loads from beside its own resolved path; 0644, as Debian
# ships shared objects (cmake's default for a module is 0755).
install(TARGETS skewbit-clip skewbit-codecs LIBRARY DESTINATION ${SKEWBIT_INSTALL_APP_DIR} COMPONENT skewbit
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The render tool's video module (libav's encoders and muxers) and scale module
# (libswscale), which it loads from beside the decoder program it runs, for runs
# that write a video or scale.
install(TARGETS skewbit-video skewbit-scale LIBRARY DESTINATION ${SKEWBIT_INSTALL_APP_DIR} COMPONENT skewbit
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${SKEWBIT_DIST_DIR}/private/data DESTINATION ${SKEWBIT_INSTALL_PRIVATE_DIR} COMPONENT skewbit)
# The frei0r filter where ffmpeg, MLT and GStreamer look (lib/frei0r-1 under /usr and
# /usr/local, not the multiarch folder), Kdenlive's effect description, and Shotcut's
# front end, which Shotcut reads only from its own prefix (share/shotcut beside its
# bin/): the Debian package's /usr is where Debian's Shotcut looks.
install(TARGETS skewbit_frei0r LIBRARY DESTINATION lib/frei0r-1 COMPONENT skewbit
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${SKEWBIT_KDENLIVE_EFFECT} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/kdenlive/effects COMPONENT skewbit)
install(FILES ${SKEWBIT_SHOTCUT_FILTER_DIR}/meta.qml ${SKEWBIT_SHOTCUT_FILTER_DIR}/ui.qml
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/shotcut/qml/filters/skewbit COMPONENT skewbit)
install(FILES data/original.jpg DESTINATION ${SKEWBIT_INSTALL_DATA_DIR} COMPONENT skewbit)
install(FILES ${SKEWBIT_DIST_DIR}/skewbit.1 ${SKEWBIT_DIST_DIR}/skewbit-render.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT skewbit)
install(FILES dist/skewbit.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT skewbit)
install(FILES dist/skewbit-render.bash-completion DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME skewbit-render COMPONENT skewbit)
install(FILES README.md dist/copyright ${SKEWBIT_DIST_DIR}/changelog.gz DESTINATION ${SKEWBIT_INSTALL_DOC_DIR}
  COMPONENT skewbit)
# The pages the README links to, beside it, so its links work where it is installed.
set(SKEWBIT_DOC_PAGES render-tool recipes security web frei0r packaging performance development)
list(TRANSFORM SKEWBIT_DOC_PAGES PREPEND docs/)
list(TRANSFORM SKEWBIT_DOC_PAGES APPEND .md)
install(FILES ${SKEWBIT_DOC_PAGES} DESTINATION ${SKEWBIT_INSTALL_DOC_DIR}/docs COMPONENT skewbit)
