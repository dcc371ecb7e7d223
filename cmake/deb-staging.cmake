# CPack pre-build step on the staging folder, doing what Debian's debhelper does:
# strips every ELF file as dh_strip does (no symbols, no .comment or .note), and
# compresses the manual pages with gzip -9n. cmake --install leaves both as built.
cmake_policy(SET CMP0009 NEW)  # do not follow links into other folders
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file ${_files})
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${file}" RESULT_VARIABLE rc)
  elseif(file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$")
    execute_process(COMMAND gzip -9 -n -f "${file}" RESULT_VARIABLE rc)
  else()
    continue()
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "preparing ${file} for the package failed")
  endif()
endforeach()
