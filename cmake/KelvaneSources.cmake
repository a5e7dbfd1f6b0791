# The library's modules and sources, relative to the source root: the one list read by the
# library build, the fuzz build and the install test.
#
#   KELVANE_MODULES          every module with a public header kelvane/NAME.h: in
#                            libkelvane/include/kelvane/, or in base/include/kelvane/ for
#                            those of KELVANE_BASE_MODULES; all installed as include/kelvane/
#   KELVANE_BASE_MODULES     the modules whose header belongs to the layer beneath the
#                            libraries (base/): the contract libkelvane and libtarrow share
#   KELVANE_C_HEADERS        the modules whose header compiles as C
#   KELVANE_SOURCES          the sources of libkelvane.so
#   KELVANE_TARROW_SOURCES   the sources of libtarrow.so (header tarrow/tarrow.h)
#   KELVANE_MERIDEL_SOURCES  the sources of libmeridel.so (header meridel/meridel.h)
#   KELVANE_FAILURE_PATH     the failure handler in front of the end of the process (base/),
#                            linked into libkelvane.so and libtarrow.so (each a hidden copy)
#   KELVANE_PROCESS_EXIT     the one source that ends the process (base/), linked into
#                            libkelvane.so and libtarrow.so (each a hidden copy); the fuzz
#                            build links its own replacement instead
set(KELVANE_MODULES
    createNCDF cdl_utils
    scaled_nc_var scaled_nc_group scaled_nc_file
    global_attrs
    nc4utils
    group_dump
    nc_init_compress
    nc_gridutils
    grid_sampler
    physical_values
    slice_reader
    swath
    swath_bin
    geo_region
    region_mask
    variable_path
    variable_values
    tree_json
    template_check
    number_text
    failure_handler
    error
    cdl_text
    excerpt
    export)
set(KELVANE_BASE_MODULES failure_handler export)
set(KELVANE_C_HEADERS createNCDF nc4utils nc_init_compress nc_gridutils failure_handler export)

set(KELVANE_SOURCES
    libkelvane/src/createNCDF.cpp
    libkelvane/src/cdl_utils.cpp
    libkelvane/src/scaled_nc_var.cpp
    libkelvane/src/detail/block_plan.cpp
    libkelvane/src/detail/cdl_values.cpp
    libkelvane/src/scaled_nc_group.cpp
    libkelvane/src/scaled_nc_file.cpp
    libkelvane/src/global_attrs.cpp
    libkelvane/src/nc4utils.cpp
    libkelvane/src/nc4utils_arena.cpp
    libkelvane/src/nc4utils_dump.cpp
    libkelvane/src/nc4utils_status.cpp
    libkelvane/src/group_dump.cpp
    libkelvane/src/nc_init_compress.cpp
    libkelvane/src/nc_gridutils.cpp
    libkelvane/src/grid_sampler.cpp
    libkelvane/src/grid_axes.cpp
    libkelvane/src/physical_values.cpp
    libkelvane/src/grid_values.cpp
    libkelvane/src/slice_reader.cpp
    libkelvane/src/grid_tiles.cpp
    libkelvane/src/swath.cpp
    libkelvane/src/swath_bin.cpp
    libkelvane/src/geo_region.cpp
    libkelvane/src/region_mask.cpp
    libkelvane/src/variable_path.cpp
    libkelvane/src/variable_values.cpp
    libkelvane/src/tree_json.cpp
    libkelvane/src/failure.cpp
    libkelvane/src/error.cpp
    libkelvane/src/template_check.cpp
    libkelvane/src/cdl_text.cpp)
set(KELVANE_TARROW_SOURCES tarrow/tarrow.cpp)
set(KELVANE_MERIDEL_SOURCES meridel/meridel.cpp)
set(KELVANE_FAILURE_PATH base/src/failure_path.cpp)
set(KELVANE_PROCESS_EXIT base/src/process_exit.cpp)
