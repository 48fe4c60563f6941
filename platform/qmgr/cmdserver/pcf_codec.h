// Command server of the queue-manager stand-in: its own small reader and writer of
// command-format messages (header, integer, string, integer-list and string-list parameters).
#ifndef XK_PLATFORM_CMDSERVER_PCF_CODEC_H
#define XK_PLATFORM_CMDSERVER_PCF_CODEC_H

#include <cstdint>
#include <string>
#include <vector>

namespace xkcmd {

struct Parameter {
  int32_t type = 0;        // 3 integer, 4 string, 5 integer list, 6 string list
  int32_t selector = 0;
  int32_t value = 0;       // integer
  std::vector<int32_t> values;   // integer list
  std::vector<std::string> texts;  // string (one) or string list
  int32_t ccsid = 0;
};

struct PcfMessage {
  int32_t type = 0, command = 0, sequence = 1, control = 1, compCode = 0, reason = 0;
  std::vector<Parameter> parameters;

  const Parameter* find(int32_t selector) const;
  void addInteger(int32_t selector, int32_t value);
  void addString(int32_t selector, const std::string& text, int32_t ccsid);
};

// Reads a message; false when its header or a parameter does not hold together within the
// bytes given.
bool readPcf(const uint8_t* bytes, size_t length, PcfMessage& out);
// The message's bytes, integers in this machine's order.
std::vector<uint8_t> writePcf(const PcfMessage& message);

// Offsets of the header fields and of a parameter's length, for the faults the server can
// write into its answers.
inline constexpr size_t kHeaderLength = 36, kStrucLengthAt = 4, kVersionAt = 8;

}  // namespace xkcmd

#endif
