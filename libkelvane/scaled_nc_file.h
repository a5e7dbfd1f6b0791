/* scaled_nc_file: files that hand out scaled variables and groups. */
#ifndef KELVANE_SCALED_NC_FILE_H
#define KELVANE_SCALED_NC_FILE_H

#endif /* KELVANE_SCALED_NC_FILE_H */
