/*
 * Supplies an empty handler, because an ignored signal would not interrupt semop.
 */
#include "semop_interrupt.h"

extern "C" void xllSignal(int, siginfo_t*, void*) {}
