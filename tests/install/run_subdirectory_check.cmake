# Builds a host project that adds this source tree with add_subdirectory (no tests, no
# benchmarks, no command), then runs its programs.
file(REMOVE_RECURSE ${WORK_DIR})
include(${SOURCE_DIR}/run_checked.cmake)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/subdirectory -B ${WORK_DIR}
    -DKELVANE_SOURCE_ROOT=${KELVANE_SOURCE_ROOT}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR} -j 4)
run(${WORK_DIR}/consumer_c ${WORK_DIR}/c.nc)
run(${WORK_DIR}/consumer_cxx ${WORK_DIR}/cxx.nc)
