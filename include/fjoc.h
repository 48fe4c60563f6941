// Class library, queue manager and queue objects (libfjoc23as), with the items, messages and
// headers of libfjob23as: everything an application uses.
#ifndef FJOC_H
#define FJOC_H

#include "fjo_definitions.h"
#include "fjo_objects.h"
#include "fjo_queues.h"
#include "fjob.h"

#endif
