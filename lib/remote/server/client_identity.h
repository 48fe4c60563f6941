/* Internal header of the client-call server: the identity a client names in its
 * user-identifier segment, and what the connection adopts from it.
 *
 * The client's identity is adopted only once a security exit accepted it; otherwise the
 * connection runs as the channel's agent (its MCA user, else this process's user). The
 * password stays in this record, private to the agent's thread. */
#ifndef XK_REMOTE_CLIENT_IDENTITY_H
#define XK_REMOTE_CLIENT_IDENTITY_H

#include <cstddef>
#include <cstdint>

#include "put_context.h"

namespace xk::server {

inline constexpr size_t kShortUserLength = 12, kLongUserLength = 64, kSecurityBlockLength = 40,
                        kAccountingTokenLength = 32;

struct ClientIdentity {
  bool named = false;          // a user-identifier segment named a user
  bool authenticated = false;  // a security exit accepted the exchange
  char userId[kShortUserLength] = {};    // lower case, blank padded
  char password[kShortUserLength] = {};
  char longUserId[kLongUserLength] = {};  // lower case
  uint32_t longLength = 0;
  uint8_t securityBlock[kSecurityBlockLength] = {};
};

// Reads a user-identifier segment of `length` bytes (header included) at the protocol level.
// False when it is too short to hold the user identifier.
bool readUserIdSegment(const uint8_t* segment, uint32_t length, uint8_t protocolLevel,
                       ClientIdentity& out);

// The accounting token of a security block, as the message channels build it too.
using put::tokenFromSecurityBlock;

// The user that a connection adopts: the client's long identifier cut at its first '@' and to
// 12 characters, blank padded; false when the client's identity is not to be adopted.
bool adoptedUser(const ClientIdentity& identity, const char* mcaUserId, char user[kShortUserLength]);

}  // namespace xk::server

#endif
