# Where things go under the install prefix, for every install rule (a program's
# rule sits beside its target, wherever that is declared): commands in bin/, the
# window program's bundle and helper programs in lib/skewbit/, its data folder in
# share/skewbit/data (linked from the bundle's side), docs in share/doc/skewbit.
include(GNUInstallDirs)

# Release date of PROJECT_VERSION (RFC 2822, as the Debian changelog has it).
set(SKEWBIT_RELEASE_DATE "Mon, 21 Dec 2026 12:00:00 +0000")
set(SKEWBIT_MAINTAINER "The Skewbit developers <skewbit@example.org>" CACHE STRING
  "Maintainer named in the Debian package and its changelog")

set(SKEWBIT_INSTALL_PRIVATE_DIR lib/skewbit)  # the bundle, its data and helper programs
set(SKEWBIT_INSTALL_APP_DIR ${SKEWBIT_INSTALL_PRIVATE_DIR}/Skewbit.app/Contents/MacOS)
set(SKEWBIT_INSTALL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/skewbit/data)
set(SKEWBIT_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/skewbit)
set(SKEWBIT_ICON_SIZES 48 128 256)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

