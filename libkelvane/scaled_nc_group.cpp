// scaled_nc_group: groups that hand out scaled variables.
#include "scaled_nc_group.h"
