// scaled_nc_file: files that hand out scaled variables and groups.
#include "scaled_nc_file.h"
