// Internal to the control room: what a start or a stop sets up and undoes at its end.
#ifndef XK_REMOTE_CONTROL_SCOPE_H
#define XK_REMOTE_CONTROL_SCOPE_H

#include <cstdint>
#include <vector>

#include "cs_types.h"
#include "function_ids.h"
#include "status_entry_layout.h"

struct RWRK;

namespace xk::control {

// A queue-manager connection made here, the queue manager's name, the status table with its
// mutex, and a start-list flag set here; each undone by the destructor.
class ControlScope {
 public:
  explicit ControlScope(RWRK* c) : c_(c) {}
  ~ControlScope();
  ControlScope(const ControlScope&) = delete;
  ControlScope& operator=(const ControlScope&) = delete;

  // Connects unless the context is connected, and learns a blank queue-manager name.
  xecReturnCode connect();
  // Attaches the status table and takes its mutex.
  xecReturnCode lockTable();
  void unlockTable();
  void setStartList();

 private:
  RWRK* c_;
  bool connectedHere_ = false;
  bool locked_ = false;
  bool startListHere_ = false;
};

// A channel between queue managers: any type but the client and server connections.
bool messageChannelType(int32_t type);

// Records 0x20009519 for the channel in place of the context's error.
xecReturnCode channelNotFound(RWRK* c, const char* channelName);

// Reads the channel's definition from the definition file; 0x20009519 recorded when it is not
// there.
xecReturnCode readDefinition(RWRK* c, const char* channelName, std::vector<uint8_t>& out);

// Frees the in-use entries of the channel whose agent process has gone. With warn, each gets
// warnAgentGone, from the start. Needs the table mutex.
xecReturnCode reclaimDeadAgents(RWRK* c, const char* channelName, bool warn);

// The warning that the entry's agent process has gone: 0x20009999 (the check's code, the
// channel name) recorded and logged at once, leaving the context's error clear; while the
// process traces also a first-failure report of the reporting function.
void warnAgentGone(RWRK* c, const RSTE& e, xecReturnCode check, XkFunction reporter);

// Opens a channel's transmission queue (48 characters) at the context's queue manager;
// 0x20009509 recorded with the reason and both names when it does not open.
xecReturnCode openTransmissionQueue(RWRK* c, const char* queueName, int32_t options, int32_t& hobj);

// Saves an entry's status record as the channel's saved status.
void saveStatusRecord(RWRK* c, RSTE& e);

}  // namespace xk::control

#endif
