/* Internal header: the checked writer of command-format messages. */
#ifndef XK_XKAI_PCF_WRITER_H
#define XK_XKAI_PCF_WRITER_H

#include <cstddef>
#include <cstdint>

#include "xkcf.h"

namespace xk::pcf {

// Writes a header and then parameters into a caller's buffer, never past its capacity: a
// structure that does not fit is not written and the writer is failed from then on. The
// header's parameter count follows the parameters written. needed() keeps counting the bytes
// of every structure asked for, written or not, so a caller can learn the whole length from a
// buffer that is too short.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // The header; its parameter count is kept by the writer.
  void header(int32_t type, int32_t command, int32_t compCode, int32_t reason);
  // The header as given, but for its parameter count.
  void header(const XKCFH& header);
  void integer(int32_t parameter, int32_t value);
  // The string's bytes as given, padded with zero bytes to a multiple of 4.
  void string(int32_t parameter, int32_t ccsid, const char* text, size_t length);

  // A list: its header, then its values; endList() pads a string list to a multiple of 4.
  void beginIntegerList(int32_t parameter);
  void beginStringList(int32_t parameter, int32_t ccsid, int32_t stringLength);
  void listInteger(int32_t value);
  // The value filled out with NUL bytes to the list's string length (a longer one is cut).
  void listString(const char* text, size_t length);
  void endList();

  bool ok() const { return ok_; }
  size_t length() const { return used_; }
  // Bytes of everything asked for so far: the length of the message once it fits.
  uint64_t needed() const { return needed_; }
  int32_t parameterCount() const { return count_; }

 private:
  bool reserve(size_t size);
  void countParameter();
  void growList(size_t size, size_t countOffset);

  static constexpr size_t kNoList = SIZE_MAX;

  uint8_t* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  int32_t count_ = 0;
  bool headerWritten_ = false;
  uint64_t needed_ = 0;
  size_t listOffset_ = kNoList;  // of the list being filled, when its header was written
  uint64_t listLength_ = 0;
  int32_t listCount_ = 0;
  int32_t listStringLength_ = 0;
  bool ok_ = true;
};

}  // namespace xk::pcf

#endif
