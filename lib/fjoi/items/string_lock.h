// Internal header of libfjob23as: the string class lock, which FjoString::copyOut holds.
#ifndef FJO_STRING_LOCK_H
#define FJO_STRING_LOCK_H

#include "fjo_trace.h"

namespace fjo {
FjoClassLock& stringLock();
}

#endif
