// global_attrs: common global metadata of a product file.
#include "global_attrs.h"
