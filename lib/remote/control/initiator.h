/* Internal header of libxkmr: the services of the channel initiator (runxkchi), which waits on
 * an initiation queue and starts the channels that trigger messages, start commands and its
 * periodic scan of the status table ask for. */
#ifndef XK_REMOTE_INITIATOR_H
#define XK_REMOTE_INITIATOR_H

#include <stdint.h>

#include "cs_types.h"
#include "status_table_layout.h"

XCS_BEGIN_C

struct RWRK;
struct XKMD;

/* Checks that the initiation queue (48 characters) opens and starts runxkchi for it. */
xecReturnCode rrxStartChannelInitiator(const char* queueName, struct RWRK* context);
/* Acts on a trigger message "XKTM" of the length got: starts the channel it names, or the
 * first one that serves its transmission queue. */
xecReturnCode riiTriggerMessage(struct RWRK* context, void* reserved, const uint8_t* message,
                                uint32_t length);
/* Logs the outcome that a channel's completion message of the length got reports. */
xecReturnCode riiCompletionMessage(void* reserved, const struct XKMD* descriptor,
                                   const uint8_t* message, uint32_t length);
/* One scan of the status table: starts, retries and gives up channels within the active
 * limit; *sleepMs: how long to wait for the next. */
xecReturnCode riiCheckChannels(struct RWRK* context, RSTI* slot, int32_t* sleepMs,
                               uint32_t verbose);

/* Gives the channels saved as stopped or retrying on the sync queue their status entries
 * back, at a channel initiator's start; a record that cannot be restored is logged and passed
 * over. Connects when the context is not connected. */
xecReturnCode rrxRestoreChannelStatus(struct RWRK* context);

XCS_END_C

#ifdef __cplusplus
#include <cstddef>
#include <ctime>

#include "completion_message.h"
#include "xkc.h"

namespace xk::control {

// The checked readers of the two messages: false when the message is shorter than its
// structure (or a trigger lacks its eye-catcher); a completion message's texts come back
// ended within their fields.
bool readTriggerMessage(const uint8_t* message, size_t length, XKTM& out);
bool readCompletionMessage(const uint8_t* message, size_t length, RCOM& out);

// The process-wide settings of the initiator and its start throttle.
struct InitiatorSettings {
  int32_t minWait = 2;         // seconds, XK_CHIN_MIN_WAIT
  int32_t startInterval = -1;  // milliseconds between starts, XK_START_INTERVAL; -1 none
  bool initialised = false;
  int32_t started = 0;   // starts in the current second (intervals below 1000 ms)
  time_t lastStart = 0;  // the second of the last start window
  time_t now = 0;        // of the current scan or trigger
};
InitiatorSettings& initiatorSettings();

// Reads the two environment settings once; values that are not positive integers keep the
// defaults.
void SetPerformanceVariables(bool verbose);
// 0 when a channel may start now, else the seconds to wait.
int32_t CheckChannelStart();
// The verbose listing's label of a state.
const char* ChStatus(uint8_t state);

// The initiator's clock (seconds since 1970), which tests move.
time_t initiatorClock();
void setClockForTest(time_t (*clock)());
// Forgets the settings and the throttle, as in a new process.
void resetInitiatorSettingsForTest();

}  // namespace xk::control
#endif

#endif
