# The library's modules and sources, relative to the source root: the one list read by the
# library build, the fuzz build and the install test.
#
#   KELVANE_MODULES          every module with a public header libkelvane/NAME.h
#   KELVANE_C_HEADERS        the modules whose header compiles as C
#   KELVANE_SOURCES          the sources of libkelvane.so
#   KELVANE_TARROW_SOURCES   the sources of libtarrow.so (header tarrow/tarrow.h)
#   KELVANE_MERIDEL_SOURCES  the sources of libmeridel.so (header meridel/meridel.h)
#   KELVANE_FAILURE_PATH     the failure handler in front of the end of the process, linked
#                            into libkelvane.so and libtarrow.so (each a hidden copy)
#   KELVANE_PROCESS_EXIT     the one source that ends the process, linked into libkelvane.so
#                            and libtarrow.so (each a hidden copy); the fuzz build links its
#                            own replacement instead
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
    swath
    swath_bin
    geo_region
    region_mask
    variable_values
    tree_json
    template_check
    number_text
    failure_handler
    cdl_text)
set(KELVANE_C_HEADERS createNCDF nc4utils nc_init_compress nc_gridutils failure_handler)

set(KELVANE_SOURCES
    libkelvane/createNCDF.cpp
    libkelvane/cdl_utils.cpp
    libkelvane/scaled_nc_var.cpp
    libkelvane/detail/block_plan.cpp
    libkelvane/detail/cdl_values.cpp
    libkelvane/scaled_nc_group.cpp
    libkelvane/scaled_nc_file.cpp
    libkelvane/global_attrs.cpp
    libkelvane/nc4utils.cpp
    libkelvane/nc4utils_arena.cpp
    libkelvane/nc4utils_dump.cpp
    libkelvane/nc4utils_status.cpp
    libkelvane/group_dump.cpp
    libkelvane/nc_init_compress.cpp
    libkelvane/nc_gridutils.cpp
    libkelvane/grid_sampler.cpp
    libkelvane/grid_axes.cpp
    libkelvane/physical_values.cpp
    libkelvane/grid_values.cpp
    libkelvane/grid_tiles.cpp
    libkelvane/swath.cpp
    libkelvane/swath_bin.cpp
    libkelvane/geo_region.cpp
    libkelvane/region_mask.cpp
    libkelvane/variable_values.cpp
    libkelvane/tree_json.cpp
    libkelvane/failure.cpp
    libkelvane/template_check.cpp
    libkelvane/cdl_text.cpp)
set(KELVANE_TARROW_SOURCES tarrow/tarrow.cpp)
set(KELVANE_MERIDEL_SOURCES meridel/meridel.cpp)
set(KELVANE_FAILURE_PATH libkelvane/failure_path.cpp)
set(KELVANE_PROCESS_EXIT libkelvane/process_exit.cpp)
