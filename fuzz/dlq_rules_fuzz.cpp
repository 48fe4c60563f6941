// Fuzzes the dead-letter handler's rules table reader: any text as a table; a table that reads
// is then matched against a fixed message, so the stored rule lines are used too.
#include <cstdint>
#include <cstring>
#include <string>

#include "rules_table.h"

namespace {

class Ignored : public xk::dlq::RulesEvents {
  void message(int, int32_t, int32_t, const std::string&) override {}
  void syntaxError(int, const std::string&) override {}
  void connect(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ignored events;
  xk::dlq::RulesTable table;
  if (xk::dlq::readRules(std::string(reinterpret_cast<const char*>(data), size), events, table) != 0)
    return 0;
  XKDLH header;
  XKMD descriptor;
  std::memset(&header, ' ', sizeof header);
  std::memset(&descriptor, ' ', sizeof descriptor);
  for (int32_t attempts = 0; attempts < 3; ++attempts)
    xk::dlq::matchMessage(table, header, descriptor, attempts);
  return 0;
}
