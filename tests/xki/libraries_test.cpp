// libxkic and libxkicb as applications meet them: the same scenarios in separate processes
// give the same results, each library exports exactly its calls, and the channel code's own
// queuing calls are bound to the call layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  return out;
}

std::map<std::string, std::string> results(const char* program) {
  std::map<std::string, std::string> r;
  std::istringstream lines(output(program));
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find(' ');
    r[line.substr(0, space)] = line.substr(space + 1);
  }
  return r;
}

std::set<std::string> symbols(const std::string& command) {
  std::set<std::string> s;
  std::istringstream words(output(command));
  for (std::string w; words >> w;) s.insert(w);
  return s;
}

TEST(ClientLibraries, SameScenariosGiveTheSameResultsThroughBothLibraries) {
  // completion code, reason and the handle variable (77: untouched).
  const std::map<std::string, std::string> expected = {
      {"set-negative-char-length-unknown-handle", "2 2006 77"},
      {"set-negative-selector-count", "2 2065 77"},
      {"set-negative-integer-count", "2 2021 77"},
      {"inq-negative-char-length-unknown-handle", "2 2018 77"},
      {"put-negative-length", "2 2005 77"},
      {"put1-negative-length", "2 2005 77"},
      {"get-negative-length", "2 2005 77"},
      {"get-unknown-handle", "2 2018 77"},
      {"open-unknown-handle", "2 2018 77"},
      {"close-unknown-handle", "2 2018 77"},
      {"cmit-unknown-handle", "2 2018 77"},
      {"back-unknown-handle", "2 2018 77"},
      {"begin-unknown-handle", "2 2018 77"},
      {"disc-unknown-handle", "2 2018 77"},
      {"connx-no-options", "2 2139 77"},
      {"connx-bad-eye-catcher", "2 2139 77"},
      {"connx-version-3", "2 2139 77"},
      {"connx-version-minus-1", "2 2139 77"},
      {"conn-no-ini-file", "2 2195 77"},
      {"conn-two-default-prefixes", "2 2059 77"},
      {"conn-leading-blank", "2 2058 77"},
  };
  EXPECT_EQ(results(XKI_SCENARIOS_XKIC), expected);
  EXPECT_EQ(results(XKI_SCENARIOS_XKICB), expected);
}

const std::set<std::string> kQueuingCalls = {
    "XKCONN", "XKCONNX", "XKDISC", "XKOPEN", "XKCLOSE", "XKGET",     "XKPUT",     "XKPUT1",
    "XKINQ",  "XKSET",   "XKCMIT", "XKBACK", "XKBEGIN", "zrtXKCONN", "zrtXKCONNX"};

TEST(ClientLibraries, EachExportsItsCallsAndNothingInternal) {
  std::set<std::string> xkic = kQueuingCalls;
  for (const char* call : {"CONN", "CONNX", "DISC", "OPEN", "CLOSE", "GET", "PUT", "PUT1", "INQ",
                           "SET", "CMIT", "BACK", "BEGIN"})
    xkic.insert(std::string("zstXK") + call);
  const std::string list = "nm -D --defined-only --format=just-symbols ";
  EXPECT_EQ(symbols(list + XKI_LIBXKIC), xkic);
  EXPECT_EQ(symbols(list + XKI_LIBXKICB), kQueuingCalls);
}

TEST(ClientLibraries, ChannelCodeCallsTheCallLayerNeverAnExport) {
  // No object of the client channel code refers to an exported queuing call by name: inside
  // libxkicb such a call would reach a by-reference export.
  std::set<std::string> undefined =
      symbols(std::string("nm -u --format=just-symbols ") + XKI_CLIENT_ARCHIVE + " 2>/dev/null");
  for (const std::string& call : kQueuingCalls) EXPECT_EQ(undefined.count(call), 0u) << call;
}

}  // namespace
