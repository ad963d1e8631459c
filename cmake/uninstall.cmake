# uninstall.cmake -- removes what `cmake --install` installed from this build
# tree, as recorded in its install manifest:
#
#   cmake --build build --target uninstall
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
#
# DESTDIR applies as it did for the install.  Besides the files, only the
# package folder (Kavrel<version>) is removed, and only when it is left empty.
# Builds for Tcl 8 and Tcl 9 may share one package folder and its
# pkgIndex.tcl: the index stays while the other build's library is there.

if(NOT MANIFEST)
  message(FATAL_ERROR "uninstall: give -DMANIFEST=<build>/install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} does not exist: nothing was installed from this build tree")
endif()

file(STRINGS "${MANIFEST}" files)
# A package index stays while a library that this build did not install
# lies beside it.
set(indexes ${files})
list(FILTER indexes INCLUDE REGEX "/Kavrel[0-9][^/]*/pkgIndex\\.tcl$")
list(FILTER files EXCLUDE REGEX "/Kavrel[0-9][^/]*/pkgIndex\\.tcl$")
foreach(f IN LISTS indexes)
  get_filename_component(dir "$ENV{DESTDIR}${f}" DIRECTORY)
  file(GLOB others "${dir}/lib*kavrel*")
  foreach(own IN LISTS files)
    list(REMOVE_ITEM others "$ENV{DESTDIR}${own}")
  endforeach()
  if(others)
    message(STATUS "Keeping ${dir}/pkgIndex.tcl for ${others}")
  else()
    list(APPEND files "${f}")
  endif()
endforeach()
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
