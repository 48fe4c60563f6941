// The call layer over real sessions: loopback connections to a scripted server peer, channels
// chosen from the connect options, XKSERVER or the client channel table, and what becomes of
// a connection that breaks, one on another thread, and a connect answered with a warning.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "call_layer.h"
#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "scripted_queue_manager.h"
#include "xk_config.h"
#include "xkc.h"
#include "xkcd.h"

namespace xk::test {
namespace {

// Request type bytes as the scripted server records them. The tests compare whole sequences of
// them, so an extra, lost or reordered request fails as surely as a wrong result.
constexpr uint8_t kConn = 0x81, kDisc = 0x82, kOpen = 0x83, kClose = 0x84, kGet = 0x85,
                  kPut = 0x86, kPut1 = 0x87, kSet = 0x88, kInq = 0x89, kCmit = 0x8A,
                  kBack = 0x8B;

// Fixed-width fields have no terminator: "QM1" in 48 bytes becomes three letters and 45 blanks,
// and text longer than the field is cut at its width.
void blankFill(char* field, size_t width, const std::string& text) {
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A loopback port that nobody listens on: a connect to it is refused at once.
std::string refusedConnectionName() {
  // The zeroed port makes bind pick a free one, and getsockname reads back which. The socket is
  // closed without ever listening, so the number stays valid as an address but no server answers
  // there.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  // The port comes back in network byte order, so it is converted before it goes into the
  // "host(port)" form.
  return "127.0.0.1(" + std::to_string(ntohs(a.sin_port)) + ")";
}

// The calls in these tests are expected to give completion code 0, 1 or 2, so the -1 values expose
// a call that returned without writing its results.
struct Result {
  int32_t cc = -1, reason = -1;
};

// Each test gets a new fixture object, but the process, its environment and the main thread's
// connection record outlive it. A test that connects must therefore also disconnect, or the next
// connect on this thread would answer 2002 instead of starting a session.
class LiveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before any connect reads it.
    std::ofstream(XK_DATA_ROOT "/uyl.ini")
        << "AllQueueManagers:\n   DefaultPrefix=" XK_DATA_ROOT "\n";
    // The table directory is the one writeTable writes to. The two variables cleared below could
    // be left over from an earlier test, and a remaining XKSERVER would take precedence over the
    // table.
    setenv("XKCHLLIB", XK_DATA_ROOT, 1);
    unsetenv("XKCHLTAB");
    unsetenv("XKSERVER");
    std::memset(name_, ' ', sizeof name_);
    std::memcpy(name_, "QM1", 3);
  }

  static void useXkserver(const std::string& connectionName) {
    setenv("XKSERVER", ("SVRCONN.XKSRV/TCP/" + connectionName).c_str(), 1);
  }

  struct TableEntry {
    std::string channel, qmgr, connectionName;
  };
  // Writes a new client channel table; its order is that of the channel names.
  static void writeTable(const std::vector<TableEntry>& entries, bool nulPadded = false) {
    // Starting without the old file keeps entries of an earlier test, or of an earlier pass in a
    // loop of cases, from being matched.
    unlink(XK_DATA_ROOT "/VDXCLCHL.TAB");
    // The table routines take a work context. Here it is zeroed and given just its two eye
    // catchers and a connection handle of -1, since no connection belongs to it.
    RWRK context;
    std::memset(&context, 0, sizeof context);
    std::memcpy(context.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(context.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    context.connectionHandle = -1;
    RCHN* table = nullptr;
    // A failed ASSERT returns from this helper but not from the test that called it, so the test
    // goes on to its own checks with whatever table there is.
    ASSERT_EQ(rrxOpenChannelDef(rrxOPEN_UPDATE, 0, "*", &table, &context), 0u);
    for (const TableEntry& e : entries) {
      // Each record starts as the automatic definition, and the fields below are then overwritten.
      // The structure is copied out of the byte buffer and back, so the buffer is never accessed
      // through a structure pointer and anything behind the structure keeps its contents.
      std::vector<uint8_t> buffer(kChannelDefBufferLength, 0);
      autoDefinitionRecord(buffer.data());
      wire::ChannelDefinition d;
      std::memcpy(&d, buffer.data(), sizeof d);
      // With nulPadded the blanks after the text are turned into NULs: "QM1" keeps its three
      // letters and the rest of the field becomes zero. Text that fills the field leaves nothing
      // to replace. The connection name below does not go through here and stays blank padded.
      auto fill = [&](char* field, size_t width, const std::string& text) {
        blankFill(field, width, text);
        if (nulPadded) std::fill(field + std::min(width, text.size()), field + width, '\0');
      };
      fill(d.ChannelName, sizeof d.ChannelName, e.channel);
      d.ChannelType = XKCHT_CLNTCONN;
      fill(d.QueueManagerName, sizeof d.QueueManagerName, e.qmgr);
      blankFill(d.ConnectionName, sizeof d.ConnectionName, e.connectionName);
      std::memcpy(buffer.data(), &d, sizeof d);
      ASSERT_EQ(rrxWriteChannelDef(table, buffer.data(), &context), 0u) << e.channel;
    }
    rrxCloseChannelDef(table, &context);
  }

  // A client-connection definition in the application's form.
  static XKCD definition(const std::string& connectionName, int32_t version = XKCD_VERSION_6) {
    // Zeroing first gives every field not set below a defined value. The structure length is that
    // of version 6 for whichever version is asked for, so a version 2 definition differs from a
    // version 6 one in its Version field alone.
    XKCD cd;
    std::memset(&cd, 0, sizeof cd);
    blankFill(cd.ChannelName, sizeof cd.ChannelName, "SVRCONN.OPTIONS");
    cd.Version = version;
    cd.ChannelType = XKCHT_CLNTCONN;
    cd.TransportType = XKXPT_TCP;
    blankFill(cd.QueueManagerName, sizeof cd.QueueManagerName, "QM1");
    blankFill(cd.ConnectionName, sizeof cd.ConnectionName, connectionName);
    cd.MaxMsgLength = 4194304;
    cd.HeartbeatInterval = 300;
    cd.StructLength = XKCD_WIRE_LENGTH_6;
    cd.ExitNameLength = XK_EXIT_NAME_LENGTH;
    cd.ExitDataLength = XK_EXIT_DATA_LENGTH;
    return cd;
  }

  // Without an argument the blank-padded "QM1" from SetUp is used. A name passed in must also be a
  // full 48-byte field, not a C string. The handle goes straight into hconn_, so a test can see
  // whether a failed connect left it alone.
  Result connect(const char* name = nullptr) {
    Result r;
    zstXKCONN(name != nullptr ? const_cast<char*>(name) : name_, &hconn_, &r.cc, &r.reason, 0);
    return r;
  }
  Result connectWith(XKCNO* cno) {
    Result r;
    zstXKCONNX(name_, cno, &hconn_, &r.cc, &r.reason, 0);
    return r;
  }
  Result disconnect() {
    Result r;
    zstXKDISC(&hconn_, &r.cc, &r.reason);
    return r;
  }
  // The handle is a parameter rather than hconn_, so that a test can commit with a handle it saved
  // before a disconnect, or with one that belongs to another thread.
  Result commit(int32_t hconn) {
    Result r;
    zstXKCMIT(hconn, &r.cc, &r.reason);
    return r;
  }
  Result open(XKOD& od) {
    Result r;
    zstXKOPEN(hconn_, &od, 0x10, &hobj_, &r.cc, &r.reason);
    return r;
  }
  // New descriptors and options are built for each put, so nothing that one call writes into them
  // reaches the next. The length is that of the text without a terminator.
  Result put(const std::string& data) {
    XKMD md = XKMD_DEFAULT;
    XKPMO pmo = XKPMO_DEFAULT;
    Result r;
    zstXKPUT(hconn_, hobj_, &md, &pmo, int32_t(data.size()), const_cast<char*>(data.data()), &r.cc,
             &r.reason);
    return r;
  }

  char name_[48];
  // 77 marks a handle variable that no call has written; tests set it again before a connect whose
  // effect on the variable they check.
  int32_t hconn_ = 77;
  int32_t hobj_ = 0;
};

// Being a macro, it reports a failure at the line of the test that used it. The argument is
// evaluated once, which matters because it is often a call such as connect() that must not run
// twice.
#define EXPECT_RESULT(result, expectedCc, expectedReason) \
  do {                                                    \
    Result r_ = (result);                                 \
    EXPECT_EQ(r_.cc, expectedCc);                         \
    EXPECT_EQ(r_.reason, expectedReason);                 \
  } while (0)

TEST_F(LiveSession, EveryCallTravelsToTheServerAndItsResultsComeBack) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  EXPECT_RESULT(connect(), 0, 0);
  EXPECT_EQ(hconn_, 5);
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, "Q1", 2);
  EXPECT_RESULT(open(od), 0, 0);
  EXPECT_EQ(hobj_, 101);
  EXPECT_RESULT(put("hello"), 0, 0);
  XKOD od1 = XKOD_DEFAULT;
  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  Result r;
  char second[] = "second message";
  // The length leaves out the terminator: 14 bytes for "second message". The later gets depend on
  // this order of puts, since they expect "hello" first and this message second.
  zstXKPUT1(hconn_, &od1, &md, &pmo, int32_t(sizeof second - 1), second, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);

  XKGMO gmo = XKGMO_DEFAULT;
  char buffer[64] = {};
  int32_t dataLength = -1;
  zstXKGET(hconn_, hobj_, &md, &gmo, sizeof buffer, buffer, &dataLength, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);
  EXPECT_EQ(std::string(buffer, size_t(dataLength)), "hello");
  // Six bytes of room for a 14-byte message give a warning, not a failure: the buffer gets
  // "second", while the data length tells the full 14.
  zstXKGET(hconn_, hobj_, &md, &gmo, 6, buffer, &dataLength, &r.cc, &r.reason);
  EXPECT_RESULT(r, 1, 2079);
  EXPECT_EQ(dataLength, 14);
  EXPECT_EQ(std::string(buffer, 6), "second");

  // Three selectors share two integer slots and four characters: the integers come back in the
  // order 1000, 1001, and the remaining selector fills the character area with "ABCD".
  int32_t selectors[3] = {3, 2016, 20}, ints[2] = {}, hobj = hobj_;
  char chars[4] = {};
  zstXKINQ(hconn_, hobj, 3, selectors, 2, ints, 4, chars, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);
  EXPECT_EQ(ints[0], 1000);
  EXPECT_EQ(ints[1], 1001);
  EXPECT_EQ(std::string(chars, 4), "ABCD");
  // The set reuses the first selector and the integer just inquired, with no character data.
  zstXKSET(hconn_, hobj, 1, selectors, 1, ints, 0, chars, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);
  EXPECT_RESULT(commit(hconn_), 0, 0);
  zstXKBACK(hconn_, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);
  zstXKCLOSE(hconn_, &hobj_, 0, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);
  EXPECT_EQ(hobj_, -1);
  EXPECT_RESULT(disconnect(), 0, 0);
  EXPECT_EQ(hconn_, -1);

  // The server's record is read after it has seen the connection close, so that the last requests
  // and the closing status are in it.
  ASSERT_TRUE(server.waitForClosedConnections(1));
  EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{kConn, kOpen, kPut, kPut1, kGet, kGet,
                                                       kInq, kSet, kCmit, kBack, kClose, kDisc}));
  EXPECT_EQ(server.closingStatuses(), 1u);
  // The CONN carries the name as given, and the closing handle comes back in the CLOSE.
  const auto calls = server.calls();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[0].parameters.data()), 3), "QM1");
  // Call 10, counted from 0, is the CLOSE. The value has to be checked in the recorded request
  // because the call has already set hobj_ to -1.
  EXPECT_EQ(calls[10].firstSegment[40], 101);
}

TEST_F(LiveSession, DefinitionInTheConnectOptionsComesFirst) {
  // Each source of a channel leads to a server of its own, so the connection counts at the end
  // tell which source was used.
  ScriptedQueueManager chosen, xkserver, table;
  useXkserver(xkserver.connectionName());
  writeTable({{"A.TABLE", "QM1", table.connectionName()}});
  // The definition lies in the same object as the options because an offset is counted from the
  // start of the options structure.
  struct Options {
    XKCNO cno;
    XKCD cd;
  };
  for (int version : {XKCD_VERSION_2, XKCD_VERSION_6}) {
    for (bool byOffset : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (byOffset ? " by offset" : " by pointer"));
      // The options are rebuilt in each pass, so just one of pointer and offset is set. Setting
      // both is refused with 2278, as a later test shows.
      Options o{XKCNO_DEFAULT, definition(chosen.connectionName(), version)};
      o.cno.version = XKCNO_VERSION_2;
      if (byOffset) o.cno.clientConnOffset = int32_t(offsetof(Options, cd));
      else o.cno.clientConnPtr = &o.cd;
      EXPECT_RESULT(connectWith(&o.cno), 0, 0);
      EXPECT_RESULT(disconnect(), 0, 0);
    }
  }
  // Two versions by two ways of passing the definition make four sessions.
  ASSERT_TRUE(chosen.waitForClosedConnections(4));
  EXPECT_EQ(chosen.connections(), 4u);
  EXPECT_EQ(xkserver.connections(), 0u);
  EXPECT_EQ(table.connections(), 0u);
}

TEST_F(LiveSession, ConnectOptionsWithoutADefinitionChooseAsAPlainConnect) {
  ScriptedQueueManager chosen, xkserver;
  useXkserver(xkserver.connectionName());
  struct Options {
    XKCNO cno;
    XKCD cd;
  } o{XKCNO_DEFAULT, definition(chosen.connectionName())};
  o.cno.clientConnPtr = &o.cd;  // version 1 options carry no definition
  EXPECT_RESULT(connectWith(&o.cno), 0, 0);
  EXPECT_RESULT(disconnect(), 0, 0);
  // Had the pointer been followed in spite of the version, the session would have gone to the
  // other server.
  ASSERT_TRUE(xkserver.waitForClosedConnections(1));
  EXPECT_EQ(chosen.connections(), 0u);
}

TEST_F(LiveSession, BadDefinitionsInTheConnectOptionsSendNothing) {
  ScriptedQueueManager server;
  struct Options {
    XKCNO cno;
    XKCD cd;
  } o{XKCNO_DEFAULT, definition(server.connectionName())};
  // Each step below restores what the step before it spoiled, so that every connect has a single
  // reason to be refused: first pointer and offset together, then the channel type, the version
  // and the heartbeat interval.
  o.cno.version = XKCNO_VERSION_2;
  o.cno.clientConnPtr = &o.cd;
  o.cno.clientConnOffset = int32_t(offsetof(Options, cd));
  EXPECT_RESULT(connectWith(&o.cno), 2, 2278);
  o.cno.clientConnOffset = 0;
  o.cd.ChannelType = XKCHT_SVRCONN;
  EXPECT_RESULT(connectWith(&o.cno), 2, 2277);
  o.cd.ChannelType = XKCHT_CLNTCONN;
  o.cd.Version = 7;
  EXPECT_RESULT(connectWith(&o.cno), 2, 2277);
  o.cd.Version = XKCD_VERSION_6;
  o.cd.HeartbeatInterval = -1;
  EXPECT_RESULT(connectWith(&o.cno), 2, 2277);
  EXPECT_EQ(hconn_, 77);
  // Not even a network connection was opened, so the definition is checked before the server is
  // contacted.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(LiveSession, XkserverComesBeforeTheClientChannelTable) {
  ScriptedQueueManager xkserver, table;
  useXkserver(xkserver.connectionName());
  // The table entry matches the name too, so the outcome rests on precedence and not on the lack
  // of another choice.
  writeTable({{"A.TABLE", "QM1", table.connectionName()}});
  EXPECT_RESULT(connect(), 0, 0);
  EXPECT_RESULT(disconnect(), 0, 0);
  ASSERT_TRUE(xkserver.waitForClosedConnections(1));
  EXPECT_EQ(table.connections(), 0u);
}

// A table written by another program with NUL padding: the names mean the same as blank
// padded ones, and the channel name travels blank padded.
TEST_F(LiveSession, NulPaddedTableEntryMatchesANamedQueueManagerAndTravelsBlankPadded) {
  ScriptedQueueManager y;
  writeTable({{"CHAN.NUL", "QM1", y.connectionName()}}, true);
  char name[48];
  blankFill(name, sizeof name, "QM1");
  EXPECT_RESULT(connect(name), 0, 0);
  EXPECT_RESULT(disconnect(), 0, 0);
  ASSERT_EQ(y.initialChannelNames().size(), 1u);
  // The channel name is a 20-byte field: eight letters and twelve blanks.
  EXPECT_EQ(y.initialChannelNames()[0], std::string("CHAN.NUL") + std::string(12, ' '));
}

TEST_F(LiveSession, ClientChannelTableIsTriedInTableOrderWithTheStarRules) {
  const std::string refused = refusedConnectionName();
  struct Case {
    const char* label;
    std::string name;
    std::vector<TableEntry> table;  // connection names "X", "Y" or "refused"
    int32_t cc, reason;
    const char* answering;           // the server that got the CONN, or ""
    bool xAnswersConnWith2035;
  };
  // In the first case entry A is passed over because QMX is not the name, B matches by its '*' but
  // is refused, and C reaches Y. The last two cases hold the same two failures in opposite order:
  // the result is that of the entry tried last, 2059 when it is the refused port and 2035 when it
  // is X.
  const Case cases[] = {
      {"skips other names, tries '*', ends on the exact name", "QM1",
       {{"A", "QMX", "X"}, {"B", "*ANY", "refused"}, {"C", "QM1", "Y"}}, 0, 0, "Y", false},
      {"a name with '*' matches without it and travels with it", "*QM1",
       {{"A", "QM2", "X"}, {"B", "QM1", "Y"}}, 0, 0, "Y", false},
      {"a blank name matches a blank or '*' entry", "",
       {{"A", "QM1", "X"}, {"B", "", "Y"}}, 0, 0, "Y", false},
      {"no matching entry", "QM9", {{"A", "QM1", "X"}}, 2, 2058, "", false},
      {"all fail: the session that could not start is the last", "QM1",
       {{"A", "*", "X"}, {"B", "QM1", "refused"}}, 2, 2059, "X", true},
      {"all fail: the refused CONN is the last", "QM1",
       {{"A", "*", "refused"}, {"B", "QM1", "X"}}, 2, 2035, "X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedQueueManager x, y;
    if (c.xAnswersConnWith2035) x.answer(kConn, CallAnswer{2, 2035});
    std::vector<TableEntry> table = c.table;
    for (TableEntry& e : table) {
      // The servers get their ports when they are created, so the placeholders are replaced here,
      // in a copy of the constant case.
      e.connectionName = e.connectionName == "X" ? x.connectionName()
                         : e.connectionName == "Y" ? y.connectionName()
                                                   : refused;
    }
    writeTable(table);
    char name[48];
    blankFill(name, sizeof name, c.name);
    // The previous pass may have left -1 here after its disconnect, and the checks below compare
    // with 77.
    hconn_ = 77;
    EXPECT_RESULT(connect(name), c.cc, c.reason);
    if (c.cc != 2) {
      EXPECT_NE(hconn_, 77);
      EXPECT_RESULT(disconnect(), 0, 0);
    } else {
      EXPECT_EQ(hconn_, 77);
    }
    ScriptedQueueManager* answering = std::string(c.answering) == "X"   ? &x
                                      : std::string(c.answering) == "Y" ? &y
                                                                        : nullptr;
    // A server that should not answer must have received no call at all. The answering one must
    // have got the 48 bytes as the application gave them, so "*QM1" arrives with its star and a
    // blank name stays blank.
    for (ScriptedQueueManager* s : {&x, &y}) {
      if (s != answering) {
        EXPECT_EQ(s->calls().size(), 0u);
        continue;
      }
      ASSERT_TRUE(s->waitForClosedConnections(1));
      const auto calls = s->calls();
      ASSERT_GE(calls.size(), 1u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(calls[0].parameters.data()), 48),
                std::string(name, 48));
    }
  }
}

TEST_F(LiveSession, SecondConnectOnTheSameThreadIsAlreadyConnected) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  EXPECT_RESULT(connect(), 0, 0);
  const int32_t first = hconn_;
  // Overwriting the variable proves that the second connect writes the existing handle into it,
  // along with its warning.
  hconn_ = 77;
  EXPECT_RESULT(connect(), 1, 2002);
  EXPECT_EQ(hconn_, first);
  EXPECT_RESULT(commit(hconn_), 0, 0);
  EXPECT_RESULT(disconnect(), 0, 0);
  ASSERT_TRUE(server.waitForClosedConnections(1));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{kConn, kCmit, kDisc}));
}

TEST_F(LiveSession, AnotherThreadGetsItsOwnConnection) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  EXPECT_RESULT(connect(), 0, 0);
  const int32_t mine = hconn_;
  int32_t theirs = 77;
  Result theirConnect, mineThere, theirsThere, theirDisc;
  // The main thread stays connected while the other one connects, commits with both handles and
  // disconnects. Its results are checked after the join, when nothing else writes them.
  std::thread other([&] {
    zstXKCONN(name_, &theirs, &theirConnect.cc, &theirConnect.reason, 0);
    zstXKCMIT(mine, &mineThere.cc, &mineThere.reason);
    zstXKCMIT(theirs, &theirsThere.cc, &theirsThere.reason);
    zstXKDISC(&theirs, &theirDisc.cc, &theirDisc.reason);
  });
  other.join();
  EXPECT_RESULT(theirConnect, 0, 0);
  EXPECT_NE(theirs, mine);
  EXPECT_RESULT(mineThere, 2, 2018);
  EXPECT_RESULT(theirsThere, 0, 0);
  EXPECT_RESULT(theirDisc, 0, 0);
  // The other thread's disconnect must leave this connection working.
  EXPECT_RESULT(commit(mine), 0, 0);
  EXPECT_RESULT(disconnect(), 0, 0);
  ASSERT_TRUE(server.waitForClosedConnections(2));
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{kConn, kCmit, kDisc}));
  EXPECT_EQ(server.callTypes(1), (std::vector<uint8_t>{kConn, kCmit, kDisc}));
}

TEST_F(LiveSession, BrokenConnectionFailsEveryCallUntilTheNextConnect) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  // The last flag makes the server drop the connection at the put instead of answering. It stays
  // set for later sessions, which is why the second session below does no put.
  server.answer(kPut, CallAnswer{0, 0, false, true});
  EXPECT_RESULT(connect(), 0, 0);
  const int32_t handle = hconn_;
  XKOD od = XKOD_DEFAULT;
  EXPECT_RESULT(open(od), 0, 0);
  EXPECT_RESULT(put("lost"), 2, 2009);
  ASSERT_TRUE(server.waitForClosedConnections(1));
  EXPECT_RESULT(commit(hconn_), 2, 2009);
  EXPECT_RESULT(open(od), 2, 2009);
  EXPECT_RESULT(put("again"), 2, 2009);
  int32_t selectors[1] = {1}, ints[1] = {};
  Result r;
  zstXKINQ(hconn_, hobj_, 1, selectors, 1, ints, 0, nullptr, &r.cc, &r.reason);
  EXPECT_RESULT(r, 2, 2009);
  // The commit, open, put and inquire after the break all failed on the client side: the server
  // saw no request after the first put.
  EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{kConn, kOpen, kPut}));

  // The next connect on this thread reuses the record with a new session.
  hconn_ = 77;
  EXPECT_RESULT(connect(), 0, 0);
  EXPECT_EQ(hconn_, handle);
  EXPECT_RESULT(commit(hconn_), 0, 0);
  EXPECT_RESULT(disconnect(), 0, 0);
  ASSERT_TRUE(server.waitForClosedConnections(2));
  EXPECT_EQ(server.callTypes(1), (std::vector<uint8_t>{kConn, kCmit, kDisc}));
}

TEST_F(LiveSession, DisconnectOfABrokenConnectionFreesItWithoutARequest) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  server.answer(kCmit, CallAnswer{0, 0, false, true});
  EXPECT_RESULT(connect(), 0, 0);
  const int32_t handle = hconn_;
  // The disconnect reports 2009 yet still gives up the record and sets the handle to -1. That is
  // why the saved handle then gives 2018, an unknown handle, and no longer 2009, and why no DISC
  // is recorded.
  EXPECT_RESULT(commit(hconn_), 2, 2009);
  EXPECT_RESULT(disconnect(), 2, 2009);
  EXPECT_EQ(hconn_, -1);
  EXPECT_RESULT(commit(handle), 2, 2018);
  EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{kConn, kCmit}));
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(LiveSession, HeartbeatDuringTheReplyWaitIsEchoed) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  // The first flag makes the server send a heartbeat ahead of its reply. The client has to echo it
  // and go on waiting, without taking it for the answer to the inquire.
  server.answer(kInq, CallAnswer{0, 0, true, false});
  EXPECT_RESULT(connect(), 0, 0);
  int32_t selectors[2] = {3, 4}, ints[2] = {};
  Result r;
  zstXKINQ(hconn_, 101, 2, selectors, 2, ints, 0, nullptr, &r.cc, &r.reason);
  EXPECT_RESULT(r, 0, 0);
  EXPECT_EQ(ints[0], 1000);
  EXPECT_EQ(ints[1], 1001);
  EXPECT_EQ(server.heartbeatEchoes(), 1u);
  EXPECT_RESULT(disconnect(), 0, 0);
}

TEST_F(LiveSession, ConnectAnsweredWithAWarningKeepsItsConnection) {
  for (int32_t reason : {2182, 2104}) {  // the reason listed for it, and another one
    SCOPED_TRACE(reason);
    ScriptedQueueManager server;
    useXkserver(server.connectionName());
    server.answer(kConn, CallAnswer{1, reason});
    // A completion code of 1 counts as connected: the handle must work for a commit, and a
    // disconnect is still due.
    EXPECT_RESULT(connect(), 1, reason);
    EXPECT_RESULT(commit(hconn_), 0, 0);
    EXPECT_RESULT(disconnect(), 0, 0);
    ASSERT_TRUE(server.waitForClosedConnections(1));
    EXPECT_EQ(server.callTypes(0), (std::vector<uint8_t>{kConn, kCmit, kDisc}));
  }
}

TEST_F(LiveSession, RefusedConnectFreesItsRecord) {
  ScriptedQueueManager server;
  useXkserver(server.connectionName());
  server.answer(kConn, CallAnswer{2, 2035});
  EXPECT_RESULT(connect(), 2, 2035);
  EXPECT_EQ(hconn_, 77);
  // The default answer accepts again, so the next connect shows what the refused one left behind.
  server.answer(kConn, CallAnswer{});
  EXPECT_RESULT(connect(), 0, 0);  // not 2002: the failed connect left no record
  EXPECT_RESULT(disconnect(), 0, 0);
  // Both connections end, the refused one included, although the application had no handle with
  // which to disconnect it.
  ASSERT_TRUE(server.waitForClosedConnections(2));
}

}  // namespace
}  // namespace xk::test
