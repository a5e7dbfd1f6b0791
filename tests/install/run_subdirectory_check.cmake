# Builds a host project that adds this source tree with add_subdirectory (no tests, no
# benchmarks, no command, no install rules), then runs its programs; then, with
# KELVANE_INSTALL switched on, installs the libraries with the host.
file(REMOVE_RECURSE ${WORK_DIR})
include(${SOURCE_DIR}/run_checked.cmake)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/subdirectory -B ${WORK_DIR}
    -DKELVANE_SOURCE_ROOT=${KELVANE_SOURCE_ROOT}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR} -j 4)
run(${WORK_DIR}/consumer_c ${WORK_DIR}/c.nc)
run(${WORK_DIR}/consumer_cxx ${WORK_DIR}/cxx.nc)

# KELVANE_INSTALL is off under add_subdirectory: the host's install holds nothing of kelvane.
file(GLOB_RECURSE install_scripts ${WORK_DIR}/kelvane/cmake_install.cmake)
foreach(script IN LISTS install_scripts)
  file(READ ${script} rules)
  if(rules MATCHES "file\\(INSTALL")
    message(FATAL_ERROR "add_subdirectory(kelvane) made install rules: ${script}")
  endif()
endforeach()

# Switched on by the host, it installs the libraries into the host's directories.
run(${CMAKE_COMMAND} -DKELVANE_INSTALL=ON ${WORK_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR} -j 4)
run(${CMAKE_COMMAND} --install ${WORK_DIR} --prefix ${WORK_DIR}/prefix)
foreach(f lib/libkelvane.so include/kelvane/export.h lib/cmake/kelvane/kelvaneConfig.cmake)
  if(NOT EXISTS ${WORK_DIR}/prefix/${f})
    message(FATAL_ERROR "KELVANE_INSTALL=ON under add_subdirectory did not install ${f}")
  endif()
endforeach()
