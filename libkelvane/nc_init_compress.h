/* nc_init_compress: chunk cache, chunking and deflate compression (C linkage). */
#ifndef KELVANE_NC_INIT_COMPRESS_H
#define KELVANE_NC_INIT_COMPRESS_H

#endif /* KELVANE_NC_INIT_COMPRESS_H */
