/* Internal header of the common services: what the thread layer asks of the signal handling
 * when a thread starts and ends. The signal handling, which sits above the thread layer and
 * starts its monitor as a thread, defines both. */
#ifndef XK_CS_THREAD_SIGNAL_TRAPS_H
#define XK_CS_THREAD_SIGNAL_TRAPS_H

#include "cs_control.h"

#ifdef __cplusplus
namespace xk {
// A created thread's lifetime hold of the signals, in the form the services' state asks for.
void trapStartingThread(XIHT* block);
// Lets go of whatever the ending thread still holds: its trap and its saves.
void untrapEndingThread(XIHT* block);
}  // namespace xk
#endif

#endif
