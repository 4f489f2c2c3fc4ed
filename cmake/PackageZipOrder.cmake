# Run by CPack after it has written the zip: CPack adds the staged files in the order the file system lists them,
# which differs between machines, so Debian's strip-nondeterminism sorts the members (and sets their times, modes
# and extra fields to the canonical ones for SOURCE_DATE_EPOCH).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND strip-nondeterminism --type zip --timestamp "$ENV{SOURCE_DATE_EPOCH}" "${package}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
