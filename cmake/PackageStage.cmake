# Run by CPack on the staged tree before it is archived: every file and folder gets the time SOURCE_DATE_EPOCH
# names (the commit's, from scripts/package.sh), so that a second build of one commit gives the same bytes; the
# zip also gets SHA256SUMS of what it holds.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(CPACK_QEL_PACKAGE_CHECKSUMS)
  file(GLOB_RECURSE members RELATIVE "${stage}" "${stage}/*")
  list(REMOVE_ITEM members SHA256SUMS)
  list(SORT members)
  set(sums "")
  foreach(member IN LISTS members)
    file(SHA256 "${stage}/${member}" sum)
    string(APPEND sums "${sum}  ${member}\n")
  endforeach()
  file(WRITE "${stage}/SHA256SUMS" "${sums}")
endif()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: make the packages with scripts/package.sh")
endif()
execute_process(COMMAND find "${stage}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
  COMMAND_ERROR_IS_FATAL ANY)
