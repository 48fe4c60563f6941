/* Internal header: the checked reader of command-format messages, for every subsystem that
 * reads them. */
#ifndef XK_XKAI_PCF_READER_H
#define XK_XKAI_PCF_READER_H

#include <cstddef>
#include <cstdint>

#include "xkcf.h"

namespace xk::pcf {

// One parameter structure as read: its fields and a view of its values in the message.
struct Parameter {
  int32_t type;
  int32_t strucLength;
  int32_t parameter;
  int32_t ccsid;         // strings and string lists
  int32_t count;         // 1 for a single integer or string
  int32_t stringLength;  // strings and string lists
  const uint8_t* values; // the integers or the strings
};

// Reads a message's header and then its parameter structures, never past the message: a
// structure is taken only when its type and length can be read, its length lies within the
// message and covers its type's fixed part and every value it declares, and it declares no
// more values than the message has bytes.
class Reader {
 public:
  Reader(const uint8_t* message, size_t length) : message_(message), length_(length) {}

  // False when the message is shorter than a header, or the header's length, version or
  // parameter count is wrong.
  bool header(XKCFH& header);
  // The next structure; false when it breaks a rule above (or its type is unknown).
  bool next(Parameter& parameter);

  // Where the structure last read (or refused) starts, and how many of its bytes the message
  // holds, at most limit.
  const uint8_t* structure() const { return message_ + start_; }
  size_t available(size_t limit) const {
    return length_ - start_ < limit ? length_ - start_ : limit;
  }

 private:
  int32_t word(size_t offset) const;

  const uint8_t* message_;
  size_t length_;
  size_t offset_ = 0;  // of the next structure
  size_t start_ = 0;
};

// The first bytes of a structure of the type that a failure report shows.
size_t reportedLength(int32_t type);

}  // namespace xk::pcf

#endif
