/* scaled_nc_group: groups that hand out scaled variables. */
#ifndef KELVANE_SCALED_NC_GROUP_H
#define KELVANE_SCALED_NC_GROUP_H

#endif /* KELVANE_SCALED_NC_GROUP_H */
