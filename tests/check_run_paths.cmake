# Reads the run paths (RUNPATH and RPATH, readelf -d) of each binary of BINARIES, the build
# tree's libraries, command and modules, and fails, listing them, when one has an empty
# entry: the dynamic loader takes an empty entry for the current directory, so the binary
# would load the libraries it needs from wherever it is run (a libstdc++.so.6 lying there).
include(${CMAKE_CURRENT_LIST_DIR}/binary_checks.cmake)
set(empty_entries)
foreach(binary IN LISTS BINARIES)
  read_binary(dynamic ${READELF} -d ${binary})
  string(REGEX MATCHALL "Library (runpath|rpath): \\[[^]\n]*\\]" run_paths "${dynamic}")
  foreach(run_path IN LISTS run_paths)
    string(REGEX REPLACE "^[^[]*\\[(.*)\\]$" "\\1" entries "${run_path}")
    # Empty at either end or between two ':'.
    if(entries STREQUAL "" OR entries MATCHES "^:|::|:$")
      list(APPEND empty_entries "${binary}: ${run_path}")
    endif()
  endforeach()
endforeach()
fail_on_findings("${empty_entries}" "run paths with an empty entry (the current directory)")
