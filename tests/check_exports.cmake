# Reads the dynamic symbol table of each shared library of LIBRARIES (nm -D, demangled) and
# fails, listing them, when a library exports a private symbol: one of the namespace
# kelvane::detail, or of the Impl behind a public class.
set(private_pattern "kelvane::detail::|::Impl::")
set(exported_private)
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${NM} -D --defined-only -C ${library}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR symbols STREQUAL "")
    message(FATAL_ERROR "cannot read the dynamic symbols of ${library}: ${err}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "${private_pattern}")
      list(APPEND exported_private "${library}: ${symbol}")
    endif()
  endforeach()
endforeach()
if(exported_private)
  list(LENGTH exported_private count)
  string(REPLACE ";" "\n" exported_private "${exported_private}")
  message(FATAL_ERROR "${count} private symbols exported:\n${exported_private}")
endif()
