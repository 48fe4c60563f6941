/*
 * Turns numbered message lines into the dead-letter handler's output. A catalogue text is split
 * into lines kept by message number, and a message is then built from its line by replacing the
 * ampersand inserts. The catalogue must be read first; until then a request for a number gives a
 * "not found" text instead of failing. The whole message, dumps included, is assembled as one
 * string before it goes to the stream.
 */
#include "zaz_messages.h"

#include <cctype>
#include <ctime>

namespace xk::dlq {

void MessageCatalogue::read(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, 4) != "zaz-") continue;
    size_t i = 4;
    int64_t number = 0;
    // Digits are taken only while the number is still within range, so a long run of digits cannot
    // overflow: zaz-1234 stops at 123 and is then rejected.
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && number <= kLastMessageNumber)
      number = number * 10 + (line[i++] - '0');
    if (i == 4 || number > kLastMessageNumber || present_[number]) continue;
    present_[number] = true;
    lines_[number] = std::string(line);
  }
}

bool MessageCatalogue::has(int number) const {
  return number >= 0 && number <= kLastMessageNumber && present_[number];
}

std::string MessageCatalogue::format(int number, int32_t n1, int32_t n2,
                                     const std::vector<TextInsert>& texts) const {
  if (!has(number)) return "zaz-000: Message zaz-" + std::to_string(number) + " not found";
  const std::string& line = lines_[number];
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '&') {
      out += line[i];
      continue;
    }
    // An ampersand that ends the line yields a null character here, which falls through to the
    // error text rather than reading past the end.
    const char which = i + 1 < line.size() ? line[++i] : '\0';
    if (which == '1' || which == '2') {
      out += std::to_string(which == '1' ? n1 : n2);
    } else if (which >= '3' && which <= '5') {
      const size_t index = size_t(which - '3');
      // A text insert that the caller did not supply leaves nothing in the output.
      if (index < texts.size()) out += texts[index].value;
    } else {
      out += "MESSAGE_TEMPLATE_ERROR";
    }
  }
  return out;
}

std::string hexDump(const std::string& name, std::string_view bytes) {
  std::string out = name + "\n";
  char hex[4];
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::string printable;
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      std::snprintf(hex, sizeof hex, "%02x", c);
      out += hex;
      // A blank follows each full group of four bytes, counted from the start of the row.
      if ((i - row) % 4 == 3) out += ' ';
      printable += std::isprint(c) ? char(c) : '.';
    }
    out += " <" + printable + ">\n";
  }
  return out + name + "\n";
}

void writeMessage(FILE* out, const MessageCatalogue& catalogue, int number, int32_t n1, int32_t n2,
                  const std::vector<TextInsert>& texts) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &utc);
  std::string text = std::string(stamp) + " " + catalogue.format(number, n1, n2, texts) + "\n";
  // An unknown number gets no dumps, even when it is above 94.
  if (number > 94 && catalogue.has(number))
    for (const TextInsert& insert : texts) text += hexDump(insert.name, insert.value);
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

}  // namespace xk::dlq
