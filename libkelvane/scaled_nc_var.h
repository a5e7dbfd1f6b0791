/* scaled_nc_var: variables packed with scale factor, offset, fill and bad values. */
#ifndef KELVANE_SCALED_NC_VAR_H
#define KELVANE_SCALED_NC_VAR_H

#endif /* KELVANE_SCALED_NC_VAR_H */
