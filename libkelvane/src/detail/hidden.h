// KELVANE_HIDDEN keeps a class nested in an exported one (the Impl of a class marked
// KELVANE_API) out of the dynamic symbol table: a nested class takes the visibility of the
// class around it, so the mark of the public class would otherwise export the Impl's
// members as well.
#pragma once

#define KELVANE_HIDDEN __attribute__((visibility("hidden")))
