# record-dirs.cmake -- run by `cmake --install` before it installs a file:
# notes which of the directories it is about to fill do not exist yet, so
# that the uninstall target (cmake/uninstall.cmake) can take away what the
# install created and nothing that was there before.
#
# In: KAVREL_DIRS, the install directories (absolute, or relative to
# CMAKE_INSTALL_PREFIX); KAVREL_DIRS_RECORD, the file that collects them.
# The paths are recorded with DESTDIR in front, as they lie on disk.

set(_created "")
if(EXISTS "${KAVREL_DIRS_RECORD}")
  file(STRINGS "${KAVREL_DIRS_RECORD}" _created)
endif()
foreach(_dir IN LISTS KAVREL_DIRS)
  if(NOT IS_ABSOLUTE "${_dir}")
    set(_dir "${CMAKE_INSTALL_PREFIX}/${_dir}")
  endif()
  get_filename_component(_dir "$ENV{DESTDIR}${_dir}" ABSOLUTE)
  # Up from the directory, every level that is missing will be made.
  while(NOT EXISTS "${_dir}")
    list(APPEND _created "${_dir}")
    get_filename_component(_up "${_dir}" DIRECTORY)
    if(_up STREQUAL _dir)
      break()
    endif()
    set(_dir "${_up}")
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _created)
string(REPLACE ";" "\n" _lines "${_created}")
if(_lines)
  set(_lines "${_lines}\n")
endif()
file(WRITE "${KAVREL_DIRS_RECORD}" "${_lines}")
