/* global_attrs: common global metadata of a product file. */
#ifndef KELVANE_GLOBAL_ATTRS_H
#define KELVANE_GLOBAL_ATTRS_H

#endif /* KELVANE_GLOBAL_ATTRS_H */
