// createNCDF: variable definition with standard attributes (C linkage).
#include "createNCDF.h"
