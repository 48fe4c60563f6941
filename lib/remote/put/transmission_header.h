/* Internal header of the message channel agent: the transmission queue header "XQH " that
 * stands in front of the descriptor (324 bytes, version 1) and the data of every message on a
 * transmission queue. Integers in the machine's byte order. */
#ifndef XK_REMOTE_TRANSMISSION_HEADER_H
#define XK_REMOTE_TRANSMISSION_HEADER_H

#include <cstddef>
#include <cstdint>

namespace xk::put {

struct XKXQH {
  char eyeCatcher[4];  // "XQH "
  int32_t version;     // 1
  char remoteQName[48];
  char remoteQMgrName[48];
};
static_assert(sizeof(XKXQH) == 104 && offsetof(XKXQH, remoteQMgrName) == 56);

inline constexpr uint32_t kXqhLength = sizeof(XKXQH);
inline constexpr uint32_t kEmbeddedMdLength = 324;
inline constexpr uint32_t kTransmissionPrefix = kXqhLength + kEmbeddedMdLength;  // 428

}  // namespace xk::put

#endif
