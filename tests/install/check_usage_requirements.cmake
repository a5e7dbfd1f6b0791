# Fails the configuration unless kelvane::kelvane asks its users for C++17.
get_target_property(kelvane_features kelvane::kelvane INTERFACE_COMPILE_FEATURES)
if(NOT "cxx_std_17" IN_LIST kelvane_features)
  message(FATAL_ERROR "kelvane::kelvane does not require cxx_std_17 of its users: ${kelvane_features}")
endif()
