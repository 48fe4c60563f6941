// libxkic and libxkicb as applications meet them: the same scenarios in separate processes
// give the same results, each library exports exactly its calls, and the channel code's own
// queuing calls are bound to the call layer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scripted_queue_manager.h"
#include "xk_config.h"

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

TEST(ClientLibraries, SystemConnectsFailPlainlyInTheByReferenceBuild) {
  // libxkic connects (and finds no ini file); libxkicb offers no such connect but still
  // writes a completion code and reason.
  EXPECT_EQ(results(XKI_SCENARIOS_XKIC " zrt"),
            (std::map<std::string, std::string>{{"zrt-conn", "2 2195 77"},
                                                {"zrt-connx", "2 2195 77"}}));
  EXPECT_EQ(results(XKI_SCENARIOS_XKICB " zrt"),
            (std::map<std::string, std::string>{{"zrt-conn", "2 2012 77"},
                                                {"zrt-connx", "2 2012 77"}}));
}

TEST(ClientLibraries, SameLiveSessionThroughBothLibrariesGivesTheSameResults) {
  // completion code, reason, the value the scenario shows, and data where there is some.
  const std::map<std::string, std::string> expected = {
      {"conn", "0 0 5"},
      {"conn-again", "1 2002 5"},
      {"open", "0 0 101"},
      {"put", "0 0 5"},
      {"put1", "0 0 14"},
      {"get", "0 0 5 hello"},
      {"get-short-buffer", "1 2079 14 second"},
      {"inq", "0 0 1001 ABCD"},
      {"set", "0 0 1"},
      {"close", "0 0 -1"},
      // The child finds no connection under the parent's handle and makes its own.
      {"child-cmit-parent-handle", "2 2018 5"},
      {"child-conn", "0 0 1"},
      {"child-cmit", "0 0 0"},
      {"child-disc", "0 0 -1"},
      {"parent-cmit-after-fork", "0 0 0"},
      {"disc", "0 0 -1"},
      {"cmit-after-disc", "2 2018 0"},
  };
  std::ofstream(XK_DATA_ROOT "/uyl.ini") << "AllQueueManagers:\n   DefaultPrefix=" XK_DATA_ROOT "\n";
  for (const char* program : {XKI_SCENARIOS_XKIC, XKI_SCENARIOS_XKICB}) {
    SCOPED_TRACE(program);
    xk::test::ScriptedQueueManager server;
    setenv("XKSERVER", ("SVRCONN.LIVE/TCP/" + server.connectionName()).c_str(), 1);
    EXPECT_EQ(results((std::string(program) + " live").c_str()), expected);
    ASSERT_TRUE(server.waitForClosedConnections(2));
    // The parent's connection carries only the parent's calls; the child's has its own.
    EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{0x81, 0x83, 0x86, 0x87, 0x85, 0x85, 0x89,
                                                         0x88, 0x84, 0x8A, 0x82}));
    EXPECT_EQ(server.callTypes(1), (std::vector<uint8_t>{0x81, 0x8A, 0x82}));
    EXPECT_EQ(server.closingStatuses(), 2u);
  }
}

const std::set<std::string> kQueuingCalls = {
    "XKCONN", "XKCONNX", "XKDISC", "XKOPEN", "XKCLOSE", "XKGET",     "XKPUT",     "XKPUT1",
    "XKINQ",  "XKSET",   "XKCMIT", "XKBACK", "XKBEGIN", "zrtXKCONN", "zrtXKCONNX"};

TEST(ClientLibraries, EachExportsItsCallsAndNothingInternal) {
  std::set<std::string> xkic = kQueuingCalls;
  for (const char* call : {"CONN", "CONNX", "DISC", "OPEN", "CLOSE", "GET", "PUT", "PUT1", "INQ",
                           "SET", "CMIT", "BACK", "BEGIN"})
    xkic.insert(std::string("zstXK") + call);
  // libxkic alone carries the data-bag calls, with its copy of their function-name table.
  for (const char* call : {"xkCreateBag", "xkDeleteBag", "xkAddString", "xkSetString",
                           "xkInquireString", "xkAddInteger", "xkSetInteger", "xkInquireInteger",
                           "xkInquireBag", "xkInquireItemInfo", "xkAddInquiry", "xkDeleteItem",
                           "xkClearBag", "xkTruncateBag", "xkCountItems", "xkBufferToBag",
                           "xkBagToBuffer", "xkPad", "xkTrim", "xkExecute", "xkPutBag", "xkGetBag", "zuzt_funcs"})
    xkic.insert(call);
  // The names without their version node, and without the node's own absolute symbol.
  auto exported = [](const char* library) {
    return symbols(std::string("nm -D --defined-only --without-symbol-versions ") + library +
                   " | awk '$2 != \"A\" {print $3}'");
  };
  EXPECT_EQ(exported(XKI_LIBXKIC), xkic);
  EXPECT_EQ(exported(XKI_LIBXKICB), kQueuingCalls);
}

TEST(ClientLibraries, ChannelCodeCallsTheCallLayerNeverAnExport) {
  // No object of the client channel code refers to an exported queuing call by name: inside
  // libxkicb such a call would reach a by-reference export.
  std::set<std::string> undefined =
      symbols(std::string("nm -u --format=just-symbols ") + XKI_CLIENT_ARCHIVE + " 2>/dev/null");
  for (const std::string& call : kQueuingCalls) EXPECT_EQ(undefined.count(call), 0u) << call;
}

}  // namespace
