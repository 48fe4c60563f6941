// The dead-letter handler's own message output: the catalogue named by ZAZ_MSG, its inserts,
// and the dumps of text inserts of the error messages.
#ifndef XK_DLQ_ZAZ_MESSAGES_H
#define XK_DLQ_ZAZ_MESSAGES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace xk::dlq {

constexpr int kLastMessageNumber = 105;

struct TextInsert {
  std::string name;   // shown around its dump in the messages above 94
  std::string value;
};

class MessageCatalogue {
 public:
  // Indexes the lines "zaz-N ..." of a catalogue text; numbers outside 0 to 105 are ignored
  // and the first line of a number is the one that counts.
  void read(std::string_view text);
  bool has(int number) const;
  // The line of a message with its inserts filled in (&1 &2 numbers, &3 &4 &5 texts).
  std::string format(int number, int32_t n1, int32_t n2, const std::vector<TextInsert>& texts) const;

 private:
  std::vector<std::string> lines_ = std::vector<std::string>(kLastMessageNumber + 1);
  std::vector<bool> present_ = std::vector<bool>(kLastMessageNumber + 1, false);
};

// One message on out: the time in UTC, a blank and the message line; the dumps of the text
// inserts follow for the numbers above 94.
void writeMessage(FILE* out, const MessageCatalogue& catalogue, int number, int32_t n1 = 0,
                  int32_t n2 = 0, const std::vector<TextInsert>& texts = {});

// The rows of a hexadecimal dump of bytes.
std::string hexDump(const std::string& name, std::string_view bytes);

}  // namespace xk::dlq

#endif
