/* Internal header of the client request engine: spreading the data of reply segments over the
 * parts of a reply.
 *
 * Each part has the number of bytes it takes up in the reply (wire) and the number of those
 * that go to its destination (copy, never more than the destination holds); a part without a
 * destination is skipped over. Data may run on from one segment into the next; data after the
 * last part is ignored. */
#ifndef XK_CLIENT_REQUEST_REPLY_PARTS_H
#define XK_CLIENT_REQUEST_REPLY_PARTS_H

#include <cstdint>
#include <functional>

#include "call_format.h"

namespace xk::call {

struct ReplyPart {
  uint8_t* dest = nullptr;
  uint32_t wire = 0;
  uint32_t copy = 0;  // at most wire
};

class ReplyParts {
 public:
  ReplyPart& operator[](int part) { return parts_[part]; }
  // Consumes segment data; onComplete(part) runs when a part's last byte has arrived, and may
  // set up the parts after it.
  void feed(const uint8_t* data, uint32_t length, const std::function<void(int)>& onComplete);

 private:
  ReplyPart parts_[kPartCount];
  uint32_t filled_[kPartCount] = {};
  int current_ = 0;
};

}  // namespace xk::call

#endif
