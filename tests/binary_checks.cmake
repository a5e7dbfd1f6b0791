# What the checks of the built binaries share (check_exports.cmake, check_run_paths.cmake).

# read_binary(OUT TOOL ARGS... BINARY): OUT is what TOOL prints for the binary (its last
# argument); a tool that fails or prints nothing fails the check.
function(read_binary out)
  list(GET ARGN -1 binary)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "cannot read ${binary}: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# fail_on_findings(FINDINGS WHAT): fails with "N WHAT:" and the findings, one per line, when
# the list FINDINGS is not empty.
function(fail_on_findings findings what)
  if(findings)
    list(LENGTH findings count)
    string(REPLACE ";" "\n" text "${findings}")
    message(FATAL_ERROR "${count} ${what}:\n${text}")
  endif()
endfunction()
