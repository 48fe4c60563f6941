// A message text of any content, as the catalogue gives it, edited the way every message is:
// inserts replaced (%1 to %8, long and empty ones), line controls and wrapping, and the split
// into sections, in buffers of every size the first byte picks. Nothing is written past the
// buffer and the result is always terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "message_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t capacity = 1 + (data[0] & 0x7F) * 8;  // 1 to 1017 bytes
  const bool wrap = data[0] & 0x80;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The exact capacity, so that any write beyond it is a write beyond the allocation.
  std::vector<char> storage(capacity, '\0');
  xk::MessageBuffer buffer(storage.data(), capacity);
  buffer.splice(0, 0, text.c_str(), text.size());
  std::string longInsert(600, 'w');
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 4294967295u, 7, longInsert.c_str(), "", "%1%2%3"};
  xk::replace_inserts(buffer, 0x20009001, inserts);
  xk::format_message(buffer, wrap, size > 1 && (data[1] & 1));
  char* explanation = nullptr;
  char* response = nullptr;
  xk::split_sections(buffer, size > 1 && (data[1] & 2), &explanation, &response);
  if (std::memchr(storage.data(), '\0', capacity) == nullptr) abort();
  return 0;
}
