# uninstall.cmake -- removes what `cmake --install` installed from this build
# tree, as recorded in its install manifest:
#
#   cmake --build build --target uninstall
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
#
# DESTDIR applies as it did for the install.  Besides the files, only the
# package folder (Kavrel<version>) is removed, and only when it is left empty.

if(NOT MANIFEST)
  message(FATAL_ERROR "uninstall: give -DMANIFEST=<build>/install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} does not exist: nothing was installed from this build tree")
endif()

file(STRINGS "${MANIFEST}" files)
set(folders "")
foreach(f IN LISTS files)
  set(path "$ENV{DESTDIR}${f}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}")
      message(FATAL_ERROR "uninstall: could not remove ${path}")
    endif()
  else()
    message(STATUS "Not there: ${path}")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  get_filename_component(name "${dir}" NAME)
  if(name MATCHES "^Kavrel[0-9]")
    list(APPEND folders "${dir}")
  endif()
endforeach()

list(REMOVE_DUPLICATES folders)
foreach(dir IN LISTS folders)
  file(GLOB left "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    message(STATUS "Removing ${dir}")
    file(REMOVE_RECURSE "${dir}")
  endif()
endforeach()
