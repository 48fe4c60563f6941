/* Internal header of the message channel agent (the put room and distribution lists): what a
 * put reads of the agent (its session, status entry and channel definition), and the
 * descriptors and options that target puts share. */
#ifndef XK_REMOTE_PUT_CONTEXT_H
#define XK_REMOTE_PUT_CONTEXT_H

#include <cstdint>

#include "xkc.h"

struct RWRK;
struct RSTE;

namespace xk::put {

class AgentView {
 public:
  explicit AgentView(RWRK* context);
  // Put authority 2 puts by context, 0 by the channel's PutAuthority; only with a session.
  bool putsByContext(uint32_t putAuthority) const;
  const char* mcaUserId() const;  // 12 characters
  int32_t msgRetryCount() const;
  int32_t msgRetryInterval() const;  // milliseconds
  int32_t nonPersistentMsgSpeed() const;
  bool retryExitActive() const;
  // The queue manager is quiescing: the channel is stopping (unless it stopped).
  void quiescing() const;

  // The channel shows paused while it lasts.
  class Pause {
   public:
    explicit Pause(const AgentView& agent);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    RSTE* entry_;
    uint8_t saved_ = 0;
  };

 private:
  int32_t field(size_t offset, int32_t absent) const;
  RWRK* context_;
  RSTE* entry_;
};

// The object descriptor of a target (version 3, a dynamic name that no model can take);
// putting by context, with the descriptor's user and the security id.
XKOD openDescriptor(const char* queueName, const char* qmgrName, const XKMD* byContext,
                    const uint8_t* securityId);
// The alternate security id that a message's accounting token stands for (zeros when the
// token does not carry one); token null: zeros.
void securityIdOf(const uint8_t* accountingToken, uint8_t securityId[40]);
// The accounting token that a security block of type 1 stands for: its length byte less 7, its
// bytes 2 and 3, its bytes 10 to the length byte, zeros, and 11 in the last byte. Only length
// bytes 11 to 37 make one (a longer block would run into the token's last byte); any other
// gives 32 zeros. False when the block is not of type 1.
bool tokenFromSecurityBlock(const uint8_t block[40], uint8_t token[32]);
// The user that a long user identifier of `length` characters stands for: cut at its first '@'
// and to 12 characters, blank padded.
void userOfLongId(const char* longId, uint32_t length, char user[12]);
// This program's name, blank padded to the width (a descriptor's put application name).
void programName(char* field, size_t width);
// Put options: syncpoint or not, set all context, fail if quiescing until quiescing was seen.
int32_t putOptions(bool syncpoint, bool quiescingSeen);
// The remote queue and queue-manager names of a transmission header (96 bytes).
inline constexpr size_t kDestinationOffset = 8, kDestinationLength = 96;

}  // namespace xk::put

#endif
