// Must not build: a status dropped without a look.
#pragma GCC diagnostic error "-Wunused-result"

#include "status.h"

rcdrop::status refuse() { return rcdrop::stg_e_writefault; }

void caller() { refuse(); }
