// Fuzzes matching: random bytes as a dead-letter header and message descriptor (any field
// content, no terminators) against a table that uses every pattern keyword and wildcard.
#include <cstdint>
#include <cstring>
#include <string>

#include "rules_table.h"

namespace {

// Drops every report from the rules reader, since only the table it fills is wanted here.
class Ignored : public xk::dlq::RulesEvents {
  void message(int, int32_t, int32_t, const std::string&) override {}
  void syntaxError(int, const std::string&) override {}
  void connect(const std::string&) override {}
};

const char kTable[] =
    "DESTQ(A*B?C*) DESTQM(*) FORMAT('?*') ACTION(RETRY) RETRY(2)\n"
    "APPLIDAT(*X*Y*Z*) APPLNAME('a b*') USERID(??*) ACTION(IGNORE)\n"
    "REPLYQ(R*) REPLYQM(*M) REASON(XKRC_Q_FULL) PERSIST(*) ACTION(FWD) FWDQ(&REPLYQ)\n"
    "APPLTYPE(6) FEEDBACK(*) MSGTYPE(XKMT_REPORT) ACTION(DISCARD)\n";

const xk::dlq::RulesTable& table() {
  // Parsed on the first call only and then shared by all inputs, so each run spends its time on
  // matching.
  static const xk::dlq::RulesTable t = [] {
    Ignored events;
    xk::dlq::RulesTable read;
    xk::dlq::readRules(kTable, events, read);
    return read;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XKDLH header;
  XKMD descriptor;
  // Blanks stand in for whatever a short input does not reach, so no field is read uninitialised;
  // an untouched 32-bit field holds 0x20202020.
  std::memset(&header, ' ', sizeof header);
  std::memset(&descriptor, ' ', sizeof descriptor);
  const size_t forHeader = size < sizeof header ? size : sizeof header;
  std::memcpy(&header, data, forHeader);
  // Zero when the input ends within the header, which leaves the descriptor all blanks; bytes
  // beyond both structures are ignored.
  const size_t rest = size - forHeader;
  std::memcpy(&descriptor, data + forHeader, rest < sizeof descriptor ? rest : sizeof descriptor);
  // Counts 0 to 3 lie on both sides of the RETRY(2) in the first rule.
  for (int32_t attempts = 0; attempts < 4; ++attempts)
    xk::dlq::matchMessage(table(), header, descriptor, attempts);
  return 0;
}
