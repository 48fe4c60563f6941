// The dump engine's editors of the filters and the detail flags, each asking until an empty
// answer (or the end of input).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "repository_dump_internal.h"

namespace xk::cache::dump {
namespace {

// Runs the two menus that change the filter flags, filter values and detail flags in the command
// block itself, where the object dumps read them. Each pass prints the current settings, reads one
// line and applies its characters from left to right, so a single answer can make several changes;
// characters that match no option are passed over. Switching on a filter that has a value leads to
// a second question for it. Leaving the menu keeps what was changed up to then.
struct FilterField {
  char letter;
  uint32_t bit;
  const char* name;
  RFDFILTER RFDB::*field;
  uint32_t width;
};
constexpr FilterField kFilterFields[] = {
    {'m', rfdF_QMNAME, "QMName", &RFDB::qmgrName, 48}, {'q', rfdF_QUEUE, "Queue", &RFDB::queue, 48},
    {'c', rfdF_CHANNEL, "Channel", &RFDB::channel, 20}, {'u', rfdF_UUID, "UUID", &RFDB::identifier, 48},
    {'l', rfdF_CLUSTER, "Cluster", &RFDB::cluster, 48}};

void setFilter(Printer& p, RFDB* b, const FilterField& f) {
  char question[128];
  RFDFILTER& filter = b->*f.field;
  std::snprintf(question, sizeof question, "Enter new %s filter [%.48s]\n", f.name, filter.value);
  std::string answer = p.ask(question);
  if (answer.empty()) return;
  size_t star = answer.find('*');
  // The length decides how much is compared. ABC without an asterisk compares the full width, so a
  // name must be ABC and then blanks; ABC* gives 3 and accepts names that begin with ABC; a lone *
  // gives 0 and accepts any name.
  filter.length = star == std::string::npos ? f.width : uint32_t(star < f.width ? star : f.width);
  if (star != std::string::npos) answer.resize(star);
  // Blanks fill the whole value, so no null need follow it; that is why the menus print it with a
  // precision.
  std::memset(filter.value, ' ', sizeof filter.value);
  std::memcpy(filter.value, answer.data(), answer.size() < f.width ? answer.size() : f.width);
}

}  // namespace

void editFilters(RFDB* b) {
  Printer p(b);
  for (;;) {
    auto on = [&](uint32_t bit) { return (b->filters & bit) ? "On " : "Off"; };
    p.line("m/M) %s QMName  [%.48s]\n", on(rfdF_QMNAME), b->qmgrName.value);
    p.line("q/Q) %s Queue   [%.48s]\n", on(rfdF_QUEUE), b->queue.value);
    p.line("c/C) %s Channel [%.20s]\n", on(rfdF_CHANNEL), b->channel.value);
    p.line("u/U) %s UUID    [%.48s]\n", on(rfdF_UUID), b->identifier.value);
    p.line("l/L) %s Cluster [%.48s]\n", on(rfdF_CLUSTER), b->cluster.value);
    p.line("a/A) %s Active Channels\n", on(rfdF_ACTIVE));
    p.line("<  ) All filters off\n");
    std::string answer = p.ask("Enter option character  (lowercase = off,uppercase = on)");
    if (answer.empty()) return;
    for (char ch : answer) {
      // Later characters still apply after this one: <M clears the filters and then switches on
      // the queue-manager name.
      if (ch == '<') b->filters = 0;
      char lower = char(std::tolower(static_cast<unsigned char>(ch)));
      bool set = std::isupper(static_cast<unsigned char>(ch)) != 0;
      if (lower == 'a') b->filters = set ? (b->filters | rfdF_ACTIVE) : (b->filters & ~uint32_t(rfdF_ACTIVE));
      for (const FilterField& f : kFilterFields) {
        if (f.letter != lower) continue;
        if (!set) {
          b->filters &= ~f.bit;
          continue;
        }
        // The bit is set before the question, so an empty answer there switches the filter on with
        // its former value.
        b->filters |= f.bit;
        setFilter(p, b, f);
      }
    }
  }
}

void editDetail(RFDB* b) {
  struct Line {
    char letter;
    uint32_t bit;
    const char* label;
  } lines[] = {{'m', rfdD_QMNAME, "QMName        "}, {'q', rfdD_QUEUE, "Queue         "},
               {'c', rfdD_CHANNEL, "Channel       "}, {'s', rfdD_STATE, "State         "},
               {'l', rfdD_CLUSTER, "Cluster Info  "}, {'f', rfdD_FLAGS, "Flags         "},
               {'u', rfdD_UUID, "UUID          "}, {'o', rfdD_OFFSETS, "Offsets       "},
               {'a', rfdD_ATTRIBUTES, "Attributes    "}, {'d', rfdD_DESCRIPTION, "Description   "},
               {'t', rfdD_TIMES, "Times         "}};
  // The eleven detail bits together, 0x1 to 0x400; a new detail flag must be added here and to the
  // lines above.
  constexpr uint32_t kAll = 0x7FF;
  Printer p(b);
  for (;;) {
    for (const Line& l : lines)
      p.line("%c/%c) %s %s\n", l.letter, char(std::toupper(l.letter)), l.label,
             (b->detail & l.bit) ? "On" : "Off");
    // "All options" shows whether every line is on.
    p.line("</>) All options    %s\n", (b->detail & kAll) == kAll ? "On" : "Off");
    std::string answer = p.ask("Enter option character  (lowercase = off,uppercase = on)");
    if (answer.empty()) return;
    for (char ch : answer) {
      if (ch == '<') b->detail = 0;
      if (ch == '>') b->detail = kAll;
      for (const Line& l : lines) {
        if (l.letter == ch) b->detail &= ~l.bit;
        if (char(std::toupper(l.letter)) == ch) b->detail |= l.bit;
      }
    }
  }
}

}  // namespace xk::cache::dump
