# kelvane_target_options(TARGET...): the build settings of this project's own targets, as
# private properties of each (nothing global, so a host project that adds this one with
# add_subdirectory keeps its own flags): C++17 without extensions, warnings (errors with
# KELVANE_WERROR), source paths relative to the source root in __FILE__ and the debug
# information (so that the library's messages name the same file whatever the build
# machine; the library's sources are named libkelvane/NAME in its messages, as they always
# have been), and the sanitizers with KELVANE_SANITIZE. Every target defined in this project
# goes through it.
set(KELVANE_SOURCE_ROOT ${PROJECT_SOURCE_DIR})
function(kelvane_target_options)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KELVANE_WERROR}>:-Werror>
                                             -fdebug-prefix-map=${KELVANE_SOURCE_ROOT}/=
                                             -fmacro-prefix-map=${KELVANE_SOURCE_ROOT}/=
                                             -fmacro-prefix-map=${KELVANE_SOURCE_ROOT}/libkelvane/src/=libkelvane/)
    if(KELVANE_SANITIZE)
      target_compile_options(${target} PRIVATE
          -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endforeach()
endfunction()
