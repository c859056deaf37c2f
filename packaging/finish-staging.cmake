# SPDX-License-Identifier: MIT
# Run by CPack over the staged files, before it packs them, to give them the
# form Debian ships: manual pages compressed with gzip -9n, and programs
# without the .comment and .note sections (the compiler's names), as dh_strip
# leaves them. CPack then moves the debug symbols into grindhmi-dbgsym.
set(_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")

file(GLOB _manuals LIST_DIRECTORIES false "${_root}/usr/share/man/*/*")
foreach(_page IN LISTS _manuals)
  if(NOT _page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "gzip ${_page} failed")
    endif()
  endif()
endforeach()

file(GLOB _programs LIST_DIRECTORIES false "${_root}/usr/bin/*")
foreach(_program IN LISTS _programs)
  execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${_program}"
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "objcopy ${_program} failed")
  endif()
endforeach()
