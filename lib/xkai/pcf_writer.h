/* Internal header: the checked writer of command-format messages. */
#ifndef XK_XKAI_PCF_WRITER_H
#define XK_XKAI_PCF_WRITER_H

#include <cstddef>
#include <cstdint>

#include "xkcf.h"

namespace xk::pcf {

// Writes a header and then parameters into a caller's buffer, never past its capacity: a
// structure that does not fit is not written and the writer is failed from then on. The
// header's parameter count follows the parameters written.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // The header; its parameter count is kept by the writer.
  void header(int32_t type, int32_t command, int32_t compCode, int32_t reason);
  void integer(int32_t parameter, int32_t value);
  // The string's bytes as given, padded with zero bytes to a multiple of 4.
  void string(int32_t parameter, int32_t ccsid, const char* text, size_t length);

  bool ok() const { return ok_; }
  size_t length() const { return used_; }
  int32_t parameterCount() const { return count_; }

 private:
  bool reserve(size_t size);
  void countParameter();

  uint8_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  int32_t count_ = 0;
  bool headerWritten_ = false;
  bool ok_ = true;
};

}  // namespace xk::pcf

#endif
