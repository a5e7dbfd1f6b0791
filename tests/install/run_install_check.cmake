# Installs the build into a scratch prefix (the libraries into its LIBDIR) and builds small
# programs against it, once through pkg-config and once through find_package(kelvane), then
# runs them.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${SOURCE_DIR}/run_checked.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

include(${KELVANE_SOURCE_ROOT}/cmake/KelvaneSources.cmake)
set(installed_headers)
foreach(m IN LISTS KELVANE_MODULES)
  list(APPEND installed_headers include/kelvane/${m}.h)
endforeach()
foreach(f ${LIBDIR}/libkelvane.so ${LIBDIR}/libtarrow.so ${LIBDIR}/libmeridel.so
          include/tarrow.h include/meridel.h ${installed_headers}
          share/kelvane/tree_json.schema.json
          ${LIBDIR}/pkgconfig/kelvane.pc ${LIBDIR}/cmake/kelvane/kelvaneConfig.cmake
          ${LIBDIR}/cmake/kelvane/kelvaneConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(san_flags)
if(SANITIZE)
  set(san_flags -fsanitize=address,undefined)
endif()

# pkg-config alone gives everything needed to compile and link.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs kelvane
                OUTPUT_VARIABLE pc_flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs kelvane failed")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
file(MAKE_DIRECTORY ${WORK_DIR}/pc)
run(${CC} -std=c99 -Wall -Werror ${san_flags} ${SOURCE_DIR}/consumer.c ${pc_flags} -o ${WORK_DIR}/pc/consumer_c)
run(${CXX} -std=c++17 -Wall -Werror ${san_flags} ${SOURCE_DIR}/consumer.cpp ${pc_flags} -o ${WORK_DIR}/pc/consumer_cxx)
run(${WORK_DIR}/pc/consumer_c ${WORK_DIR}/pc/c.nc)
run(${WORK_DIR}/pc/consumer_cxx ${WORK_DIR}/pc/cxx.nc)

# find_package(kelvane) in a CMake project of its own.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cm -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} "-DSAN_FLAGS=${san_flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cm)
run(${WORK_DIR}/cm/consumer_c ${WORK_DIR}/cm/c.nc)
run(${WORK_DIR}/cm/consumer_cxx ${WORK_DIR}/cm/cxx.nc)

# The Python module, when built: imported from the prefix's package directory alone, where
# it finds libkelvane.so in the prefix without LD_LIBRARY_PATH.
if(PYTHON)
  set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
  run(${PYTHON} -c "import kelvane; assert kelvane.__file__.startswith('${prefix}/'), kelvane.__file__; kelvane.read('${WORK_DIR}/pc/cxx.nc', 't')")
endif()

# find_package(kelvane QUIET): found, and with netCDF hidden from pkg-config, not found with a
# reason; no variables left behind either way.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/find_quietly -B ${WORK_DIR}/found -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${CC} -DEXPECT_FOUND=ON)
file(MAKE_DIRECTORY ${WORK_DIR}/no-pkgconfig-modules)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${WORK_DIR}/no-pkgconfig-modules PKG_CONFIG_PATH=
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/find_quietly -B ${WORK_DIR}/not-found
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} -DEXPECT_FOUND=OFF)
