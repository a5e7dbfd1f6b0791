// nc_init_compress: chunk cache, chunking and deflate compression (C linkage).
#include "nc_init_compress.h"
