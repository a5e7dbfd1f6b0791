/* geo_region: region mask lookup by latitude/longitude. */
#ifndef KELVANE_GEO_REGION_H
#define KELVANE_GEO_REGION_H

#endif /* KELVANE_GEO_REGION_H */
