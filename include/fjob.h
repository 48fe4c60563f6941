// Class library, items, messages and headers (libfjob23as): everything an application uses.
#ifndef FJOB_H
#define FJOB_H

#include "fjo_headers.h"
#include "fjo_items.h"
#include "fjo_message.h"

#endif
