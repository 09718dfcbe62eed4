# The version of this build, from the history it was built from, so that
# every package built from a newer commit upgrades the one installed:
#
#   1.1                           a commit tagged v1.1
#   1.0+git20270103.412.c298400   any other: the last tag's version (or the
#                                 project's), the commit's date, how many
#                                 commits lead to it, and its abbreviated hash
#
# The count sorts two commits of one day as Debian compares versions. Out of
# a git checkout (a source archive) the version is the project's own.
#
# ampgen_version_of(SOURCE_DIR BASE_VERSION OUT_VERSION OUT_DATE OUT_COMMIT)
# sets OUT_VERSION, OUT_DATE (the commit's date as a Debian changelog writes
# it, empty without a commit) and OUT_COMMIT (empty likewise).
function(ampgen_version_of source_dir base out_version out_date out_commit)
  set(${out_version} ${base} PARENT_SCOPE)
  set(${out_date} "" PARENT_SCOPE)
  set(${out_commit} "" PARENT_SCOPE)
  find_program(AMPGEN_GIT git)
  if(NOT AMPGEN_GIT)
    return()
  endif()
  # The C locale and UTC, whoever builds: the date is the same everywhere.
  set(git ${CMAKE_COMMAND} -E env LC_ALL=C TZ=UTC ${AMPGEN_GIT} -C ${source_dir})
  execute_process(COMMAND ${git} log -1 --date=format-local:%Y%m%d|%a,\ %d\ %b\ %Y\ %H:%M:%S\ +0000 --format=%h|%cd
                  OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR head STREQUAL "")
    return()
  endif()
  string(REPLACE "|" ";" head "${head}")
  list(GET head 0 commit)
  list(GET head 1 day)
  list(GET head 2 date)
  set(${out_date} "${date}" PARENT_SCOPE)
  set(${out_commit} ${commit} PARENT_SCOPE)
  execute_process(COMMAND ${git} describe --tags --match v[0-9]* --long
                  OUTPUT_VARIABLE described RESULT_VARIABLE untagged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT untagged AND described MATCHES "^v(.+)-([0-9]+)-g[0-9a-f]+$")
    set(base ${CMAKE_MATCH_1})
    set(count ${CMAKE_MATCH_2})
    if(count EQUAL 0)
      set(${out_version} ${base} PARENT_SCOPE)
      return()
    endif()
  else()
    execute_process(COMMAND ${git} rev-list --count HEAD OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  set(${out_version} "${base}+git${day}.${count}.${commit}" PARENT_SCOPE)
endfunction()

# The build is configured again when HEAD moves, so that --version, the
# package and its changelog never name an older commit.
function(ampgen_reconfigure_on_new_commits source_dir)
  if(NOT AMPGEN_GIT)
    return()
  endif()
  execute_process(COMMAND ${AMPGEN_GIT} -C ${source_dir} rev-parse --absolute-git-dir
                  OUTPUT_VARIABLE git_dir RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND EXISTS ${git_dir}/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
  elseif(NOT failed AND EXISTS ${git_dir}/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/HEAD)
  endif()
endfunction()
