# uninstall.cmake -- removes what `cmake --install` installed from this build
# tree, as recorded in its install manifest:
#
#   cmake --build build --target uninstall
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
#
# DESTDIR applies as it did for the install.  Besides the files, the package
# folder (Kavrel<version>) is removed when it is left empty, and so is each
# directory the install created (install_dirs.txt beside the manifest, made
# by cmake/record-dirs.cmake), deepest first; one that was there before the
# install, or that holds something else now, stays.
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

get_filename_component(record "${MANIFEST}" DIRECTORY)
set(record "${record}/install_dirs.txt")
if(EXISTS "${record}")
  file(STRINGS "${record}" created)
  # Deepest first: a parent is empty only once its children are gone.
  set(bylength "")
  foreach(dir IN LISTS created)
    string(LENGTH "${dir}" n)
    math(EXPR key "100000 + ${n}")
    list(APPEND bylength "${key}|${dir}")
  endforeach()
  list(SORT bylength)
  list(REVERSE bylength)
  set(kept "")
  foreach(entry IN LISTS bylength)
    string(REGEX REPLACE "^[0-9]+\\|" "" dir "${entry}")
    file(GLOB left LIST_DIRECTORIES true "${dir}/*" "${dir}/.*")
    if(IS_DIRECTORY "${dir}" AND NOT left)
      message(STATUS "Removing ${dir}")
      file(REMOVE_RECURSE "${dir}")
    elseif(IS_DIRECTORY "${dir}")
      list(APPEND kept "${dir}")
    endif()
  endforeach()
  if(kept)
    string(REPLACE ";" "\n" lines "${kept}")
    file(WRITE "${record}" "${lines}\n")
  else()
    file(REMOVE "${record}")
  endif()
endif()
