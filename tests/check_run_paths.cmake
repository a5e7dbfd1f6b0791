# Reads the run paths (RUNPATH and RPATH, readelf -d) of each binary of BINARIES, the build
# tree's libraries, command and modules, and fails, listing them, when one has an empty
# entry: the dynamic loader takes an empty entry for the current directory, so the binary
# would load the libraries it needs from wherever it is run (a libstdc++.so.6 lying there).
set(empty_entries)
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ${READELF} -d ${binary}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE dynamic ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR dynamic STREQUAL "")
    message(FATAL_ERROR "cannot read the dynamic section of ${binary}: ${err}")
  endif()
  string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" run_paths "${dynamic}")
  foreach(run_path IN LISTS run_paths)
    string(REGEX REPLACE "^[^[]*\\[(.*)\\]$" "\\1" entries "${run_path}")
    # Empty at either end or between two ':'.
    if(entries STREQUAL "" OR entries MATCHES "^:|::|:$")
      list(APPEND empty_entries "${binary}: ${run_path}")
    endif()
  endforeach()
endforeach()
if(empty_entries)
  list(LENGTH empty_entries count)
  string(REPLACE ";" "\n" empty_entries "${empty_entries}")
  message(FATAL_ERROR "${count} run paths with an empty entry (the current directory):\n${empty_entries}")
endif()
