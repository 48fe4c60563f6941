/* Internal header of the channel code: one call of a channel exit as the exit chains, the
 * security exchange and the exits' init and term calls make it — the exit's private copy of
 * the definition in the application's form, the parameter block, the checks of what the exit
 * hands back and the agent user id around the call. */
#ifndef XK_CLIENT_EXIT_CALL_H
#define XK_CLIENT_EXIT_CALL_H

#include <cstdint>

#include "channel_context.h"
#include "xkcxp.h"

namespace xk {

// The definition an exit sees: a private copy of the status entry's definition image in the
// application's form, with the session's exit arrays and a long agent user id area. What the
// exit changes goes back into the image, except the passwords and the pointer slots.
class ExitDefinition {
 public:
  explicit ExitDefinition(RSES* session);
  ExitDefinition(RSES* session, uint8_t* image);
  ~ExitDefinition();
  ExitDefinition(const ExitDefinition&) = delete;
  ExitDefinition& operator=(const ExitDefinition&) = delete;

  XKCD* get() { return &cd_; }
  // Around one call: the agent user id is kept before and reconciled after.
  void saveAgentUser();
  void tidyAgentUser();
  void writeBack();

 private:
  void build(RSES* session);
  uint8_t* image_;
  XKCD cd_;
  char longAgentUserId_[64];
  struct {
    char shortId[12];
    int32_t length;
    char* pointer;
    char longId[64];
    uint8_t securityId[40];
  } saved_;
};

// A parameter block of the kind and reason with the session's partner data.
void fillExitParameters(XKCXP& block, const RSES* session, int32_t kind, int32_t reason);

// Calls the exit with the entry's user data and area and its exit buffer fields, keeps the
// area, reconciles the agent user id and checks the response flags (a failure is logged and
// recorded as rrcE_EXIT_ERROR, and returned).
xecReturnCode callExit(RWRK* context, RXEN& entry, const char* exitName, XKCXP& block,
                       ExitDefinition& definition, int32_t* dataLength,
                       int32_t* agentBufferLength, void* agentBuffer);

// The checks of what an exit handed back; each failure is logged with the exit name and
// recorded as rrcE_EXIT_ERROR with the kind and reason. A data length below minimumLength
// (a message that lost part of its transmission header) is as invalid as a negative one.
xecReturnCode checkExitLengths(RWRK* context, const XKCXP& block, const char* exitName,
                               int32_t dataLength, int32_t agentBufferLength,
                               const RXEN& entry, int32_t minimumLength = 0);
xecReturnCode checkExitBuffer(RWRK* context, const XKCXP& block, const char* exitName,
                              const RXEN& entry);
// Logs an invalid response and records rrcE_EXIT_ERROR.
xecReturnCode invalidExitResponse(RWRK* context, const XKCXP& block, const char* exitName);
// Records rrcE_TERMINATED_BY_EXIT with the channel and exit names.
xecReturnCode terminatedByExit(RWRK* context, const char* exitName);

// The queue-manager connection is switched around each group of exit calls.
void trustOff(RWRK* context);
void trustOn(RWRK* context);

// The channel name of the session's definition copy (20 characters, not terminated).
const char* sessionChannelName(const RSES* session);

}  // namespace xk

#endif
