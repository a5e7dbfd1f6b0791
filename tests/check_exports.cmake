# Reads the dynamic symbol table of each shared library of LIBRARIES (nm -D, demangled) and
# fails, listing them, when a library exports a private symbol: one of the namespace
# kelvane::detail, or of the Impl behind a public class.
include(${CMAKE_CURRENT_LIST_DIR}/binary_checks.cmake)
set(private_pattern "kelvane::detail::|::Impl::")
set(exported_private)
foreach(library IN LISTS LIBRARIES)
  read_binary(symbols ${NM} -D --defined-only -C ${library})
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "${private_pattern}")
      list(APPEND exported_private "${library}: ${symbol}")
    endif()
  endforeach()
endforeach()
fail_on_findings("${exported_private}" "private symbols exported")
