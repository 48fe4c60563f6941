/*
 * Turns a decoded command into wire-ready responses in two steps. answerCommand looks the command
 * up in a table of inquiries, asks the caller's lister for matching objects and builds a numbered
 * set that is never empty. shapeSet then bends that set as the parsed options ask and encodes it.
 * The steps must run in that order, because shapeSet repeats the last response of the set when a
 * script is longer than it. Option state is shared between sets: a script is cleared once used.
 */
#include "answers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xkm.h"
#include "xkrc.h"

namespace xkcmd {

namespace {

constexpr int32_t kResponse = 2;
constexpr int32_t kAllAttributes = 1009;  // in an attribute list: every attribute
constexpr int32_t kAllQueueTypes = 1001;
constexpr int32_t kDescriptionSelector = XKCA_Q_DESC;  // carries the padding of oversize=

// The inquiry commands: the object type, the selector of the name, of the attribute list.
struct Inquiry {
  int32_t command, type, name, attributes;
};
constexpr Inquiry kInquiries[] = {{2, XKOT_Q_MGR, XKCA_Q_MGR_NAME, 1001},
                                  {13, XKOT_Q, XKCA_Q_NAME, 1002},
                                  {7, XKOT_PROCESS, XKCA_PROCESS_NAME, 1003},
                                  {36, XKOT_NAMELIST, XKCA_NAMELIST_NAME, 1004}};

// Accepts a word only if strtol consumes it to the end, so "12x" and "" are refused and leave out
// untouched. The lower bound is -1 because that value means "no limit" for stop-after and
// die-after.
bool number(const std::string& text, int32_t& out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < -1 || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

std::string withoutTrailingBlanks(std::string s) {
  // For a string of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
  // whole string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

PcfMessage failedResponse(const PcfMessage& command, int32_t reason) {
  PcfMessage m;
  m.type = kResponse;
  m.command = command.command;
  m.compCode = XKCC_FAILED;
  m.reason = reason;
  return m;
}

// The name always comes first, at 48 characters, whatever the command asked for. Other attributes
// follow only if wanted lists their selector or kAllAttributes; with an empty list the response
// holds just the name, and for a queue its type.
PcfMessage describe(const PcfMessage& command, const Inquiry& inquiry, const ObjectInfo& o,
                    const std::vector<int32_t>& wanted, int32_t ccsid) {
  PcfMessage m;
  m.type = kResponse;
  m.command = command.command;
  std::string name = o.name;
  name.resize(48, ' ');
  m.addString(inquiry.name, name, ccsid);
  const bool all = std::find(wanted.begin(), wanted.end(), kAllAttributes) != wanted.end();
  // A queue's type is reported even when not asked for, as 0 if the lister gave none. The loop
  // below skips the selector so that it does not appear twice.
  if (inquiry.type == XKOT_Q) m.addInteger(XKIA_Q_TYPE, o.ints.count(XKIA_Q_TYPE) ? o.ints.at(XKIA_Q_TYPE) : 0);
  for (const auto& [selector, value] : o.ints)
    if (selector != XKIA_Q_TYPE && (all || std::count(wanted.begin(), wanted.end(), selector)))
      m.addInteger(selector, value);
  for (const auto& [selector, text] : o.chars)
    if (selector != inquiry.name && (all || std::count(wanted.begin(), wanted.end(), selector)))
      m.addString(selector, text, ccsid);
  return m;
}

// Must run again whenever the set is rebuilt, since Control 1 marks the end of the set for the
// receiver.
void renumber(std::vector<PcfMessage>& set) {
  for (size_t i = 0; i < set.size(); ++i) {
    set[i].sequence = int32_t(i + 1);
    set[i].control = i + 1 == set.size() ? 1 : 0;
  }
}

void store(std::vector<uint8_t>& m, size_t at, int32_t v) {
  // Writes over bytes already encoded, in machine order like the codec; an offset too near the end
  // is ignored.
  if (at + 4 <= m.size()) std::memcpy(m.data() + at, &v, 4);
}

}  // namespace

// Words are applied as they are read, so on failure out keeps the values of the words before the
// bad one.
bool parseOptions(const std::vector<std::string>& words, Options& out, std::string& error) {
  for (const std::string& word : words) {
    const size_t eq = word.find('=');
    const std::string name = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
    bool ok = eq != std::string::npos;
    if (!ok) {
    } else if (name == "delay") {
      ok = number(value, out.delayMs);
    } else if (name == "stop-after") {
      ok = number(value, out.stopAfter);
    } else if (name == "die-after") {
      ok = number(value, out.dieAfter);
    } else if (name == "oversize") {
      ok = number(value, out.oversize);
    } else if (name == "strays") {
      ok = number(value, out.strays);
    } else if (name == "malformed") {
      out.malformed = value;
      ok = value == "length" || value == "version" || value == "type";
    } else if (name == "script") {
      out.script.clear();
      // The <= makes the text after a last comma count as an item: "0,2" gives two codes, while
      // "0," and an empty value end on an empty item, which number() refuses. An accepted script
      // therefore has at least one code.
      for (size_t at = 0; ok && at <= value.size();) {
        size_t comma = std::min(value.find(',', at), value.size());
        int32_t cc = 0;
        ok = number(value.substr(at, comma - at), cc) && cc >= 0 && cc <= 2;
        out.script.push_back(cc);
        at = comma + 1;
      }
    } else {
      ok = false;
    }
    if (!ok) {
      error = word;
      return false;
    }
  }
  return true;
}

std::vector<PcfMessage> answerCommand(const PcfMessage& command, const ObjectLister& list,
                                      int32_t ccsid) {
  const Inquiry* inquiry = nullptr;
  for (const Inquiry& i : kInquiries)
    if (i.command == command.command) inquiry = &i;
  std::vector<PcfMessage> set;
  if (command.type != 1 || inquiry == nullptr) {
    set.push_back(failedResponse(command, XKRCCF_CFH_COMMAND_ERROR));
  } else {
    const Parameter* name = command.find(inquiry->name);
    // The queue manager inquiry ignores any name given and lists with "*". For the other types a
    // missing name leaves the pattern empty; the lister is then not called and the command ends in
    // the unknown-object response.
    const std::string pattern = inquiry->type == XKOT_Q_MGR ? "*"
                                : name && !name->texts.empty() ? withoutTrailingBlanks(name->texts[0])
                                                               : "";
    const Parameter* type = inquiry->type == XKOT_Q ? command.find(XKIA_Q_TYPE) : nullptr;
    const Parameter* attributes = command.find(inquiry->attributes);
    const std::vector<int32_t> wanted = attributes ? attributes->values : std::vector<int32_t>{};
    for (const ObjectInfo& o : pattern.empty() ? std::vector<ObjectInfo>{} : list(inquiry->type, pattern)) {
      // With a specific type asked for, a queue whose type is not known is left out as well.
      if (type && type->value != kAllQueueTypes &&
          (!o.ints.count(XKIA_Q_TYPE) || o.ints.at(XKIA_Q_TYPE) != type->value))
        continue;
      set.push_back(describe(command, *inquiry, o, wanted, ccsid));
    }
    if (set.empty()) set.push_back(failedResponse(command, XKRC_UNKNOWN_OBJECT_NAME));
  }
  renumber(set);
  return set;
}

std::vector<std::vector<uint8_t>> shapeSet(std::vector<PcfMessage> set, Options& options) {
  if (!options.script.empty()) {
    std::vector<PcfMessage> scripted;
    for (size_t i = 0; i < options.script.size(); ++i) {
      // The script sets the length of the set: codes 0,1,2 on a set of one send that response
      // three times, and two codes on a set of five send only the first two.
      PcfMessage m = i < set.size() ? set[i] : set.back();
      m.compCode = options.script[i];
      m.reason = m.compCode == XKCC_OK ? XKRC_NONE : XKRCCF_COMMAND_FAILED;
      scripted.push_back(m);
    }
    set = scripted;
    options.script.clear();
    renumber(set);
  }
  // Cut after numbering on purpose: a set of three cut to two goes out with Control 0 on both, so
  // the receiver sees no last response.
  if (options.stopAfter >= 0 && set.size() > size_t(options.stopAfter))
    set.resize(size_t(options.stopAfter));
  std::vector<std::vector<uint8_t>> messages;
  for (PcfMessage& m : set) {
    std::vector<uint8_t> bytes = writePcf(m);
    if (bytes.size() < size_t(options.oversize)) {
      // The shortfall is rounded up to a multiple of 4, and 20 bytes of it are the string
      // parameter's own fixed part. A 104-byte message with oversize=201 lacks 97, so fill is 100,
      // the text 80 and the result 204 bytes.
      const size_t fill = (size_t(options.oversize) - bytes.size() + 3) & ~size_t(3);
      m.addString(kDescriptionSelector, std::string(fill > 20 ? fill - 20 : 0, 'x'), 0);
      bytes = writePcf(m);
    }
    // A failed response has no parameters; one is added so that the length and type faults have a
    // structure to overwrite.
    if (!options.malformed.empty() && m.parameters.empty()) {
      m.addInteger(XKIA_Q_TYPE, 0);
      bytes = writePcf(m);
    }
    // The faults are written into the finished bytes because writePcf computes correct lengths
    // itself. This length is a multiple of 4 and so fails only for reaching past the end of the
    // message.
    if (options.malformed == "length") store(bytes, kHeaderLength + kStrucLengthAt, 0x7FFFFFF0);
    if (options.malformed == "version") store(bytes, kVersionAt, 2);
    if (options.malformed == "type") store(bytes, kHeaderLength, 99);
    messages.push_back(std::move(bytes));
  }
  return messages;
}

}  // namespace xkcmd
