# Run by CPack on the staged tree before it makes the package: strips each
# ELF file as Debian's dh_strip does. The debugging symbols, and the
# compiler's notes in .comment and .note, go; the build ID stays. A shared
# library keeps only the symbols it exports.
find_program(AMPGEN_STRIP NAMES strip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  set(how --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.so(\\.[0-9.]+)?$")
    list(APPEND how --strip-unneeded)
  endif()
  execute_process(COMMAND ${AMPGEN_STRIP} ${how} ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip failed on ${file}")
  endif()
endforeach()
