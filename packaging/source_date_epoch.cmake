# Sets the environment's SOURCE_DATE_EPOCH, the time the package's files and
# its changelog carry, so that two builds of one commit give the same
# package: a value the caller gives stays; otherwise the time of the
# checkout's last commit; outside a git checkout the time the version file
# was last changed. Needs pelorin_source_dir.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(pelorin_epoch "")
  find_program(pelorin_git git)
  if(pelorin_git)
    execute_process(COMMAND "${pelorin_git}" -C "${pelorin_source_dir}" log -1 --format=%ct
      OUTPUT_VARIABLE pelorin_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
      RESULT_VARIABLE pelorin_git_status)
    if(NOT pelorin_git_status EQUAL 0 OR NOT pelorin_epoch MATCHES "^[0-9]+$")
      set(pelorin_epoch "")
    endif()
  endif()
  if(NOT pelorin_epoch)
    file(TIMESTAMP "${pelorin_source_dir}/core/protocol/build_version.h" pelorin_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${pelorin_epoch}")
endif()
