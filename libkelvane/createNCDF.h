/* createNCDF: variable definition with standard attributes (C linkage). */
#ifndef KELVANE_CREATENCDF_H
#define KELVANE_CREATENCDF_H

#endif /* KELVANE_CREATENCDF_H */
