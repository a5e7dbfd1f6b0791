// geo_region: region mask lookup by latitude/longitude.
#include "geo_region.h"
