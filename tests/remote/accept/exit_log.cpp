/*
 * Turns the text log into records line by line, so that a test can filter calls by tag, find one
 * by kind and reason, and compare its trailing numbers as session values.
 */
#include "remote/accept/exit_log.h"

#include <fstream>
#include <sstream>

namespace pair {

std::vector<ExitCall> readExitLog(const std::string& path, const std::string& tag) {
  std::vector<ExitCall> calls;
  std::ifstream log(path);
  for (std::string line; std::getline(log, line);) {
    std::istringstream in(line);
    ExitCall c;
    // A line of an exit without a tag begins with its kind.
    in >> c.tag;
    if (c.tag.find_first_not_of("0123456789") == std::string::npos) {
      c.kind = std::stoi(c.tag);
      c.tag.clear();
    } else {
      in >> c.kind;
    }
    in >> c.reason >> c.index >> c.dataLength >> c.agentLength;
    std::string word;
    // A bar parts data from values: read here at once, it means a call without data, otherwise the
    // second read below takes it.
    if (in >> word && word != "|") {
      c.data = word;
      in >> word;
    }
    for (int v; in >> v;) c.values.push_back(v);
    if (tag == "*" || c.tag == tag) calls.push_back(c);
  }
  return calls;
}

std::string exitLogText(const std::string& path) {
  std::ifstream log(path);
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

bool SessionValues::of(const ExitCall& call, SessionValues& out) {
  const std::vector<int>& v = call.values;
  if (v.size() != 7) return false;
  // The values are positional and must keep the order of the struct's fields.
  out = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  return true;
}

// The result points into calls, so that vector must outlive it.
const ExitCall* firstCall(const std::vector<ExitCall>& calls, int kind, int reason) {
  for (const ExitCall& c : calls)
    if (c.kind == kind && c.reason == reason) return &c;
  return nullptr;
}

}  // namespace pair
