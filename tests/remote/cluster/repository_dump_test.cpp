/*
 * Runs the cache's dump tool, rfdRepository, over a small cache of known content and compares its
 * output with golden files or exact text. Command, detail bits, filters, pointer and print
 * function all travel in block_, and print collects the text in g_console and feeds back queued
 * answers when the tool asks something. block_ keeps its state between runs, so filters set by one
 * command act on the next one in the same test. The fixture stores queue managers, queues and
 * subscriptions and keeps pointers into the cache, so a test can aim at one record or damage it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "cache_fixture.h"
#include "cache_records.h"
#include "repository_dump.h"

namespace {

using namespace xk::cache;
using xktest::clq;
using xktest::clqmgr;
using xktest::cluster;
using xktest::RepositoryCache;

// What the print function wrote, the answers it gives, one a question, and the most queries
// the tool's attachment was inside while it ran.
struct Console {
  std::string out;
  std::deque<std::string> answers;
  // Null turns the counting off. Otherwise it points at a live counter in the registration area,
  // which print reads at each call.
  const uint32_t* queries = nullptr;
  uint32_t mostQueries = 0;
};

// print is called as a plain function, so it finds the current test's console through this global.
Console* g_console = nullptr;

// Every text is a line: one without its line end is ended, as a console tool would.
void print(RFDB*, const char* text, char* reply, uint32_t size) {
  Console* c = g_console;
  // Keeps the highest value seen, so one call made inside a query shows even if later ones are
  // outside.
  if (c->queries != nullptr) c->mostQueries = std::max(c->mostQueries, *c->queries);
  c->out += text;
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') c->out += "\n";
  if (reply == nullptr) return;
  // Once the queue is empty, the tool gets an empty reply, which the tests use as the end of
  // input.
  std::string a = c->answers.empty() ? "" : c->answers.front();
  if (!c->answers.empty()) c->answers.pop_front();
  // Cuts a long answer to the tool's buffer and still terminates it.
  std::snprintf(reply, size, "%s", a.c_str());
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(XK_TEST_FIXTURES "/") + name);
  // The text names the file, so a missing fixture fails the comparison visibly and cannot match
  // empty output.
  if (!in) return "MISSING " + name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RepositoryDump : public RepositoryCache {
 protected:
  void SetUp() override {
    RepositoryCache::SetUp();
    block_.version = 1;
    block_.print = print;
    // Commands that only read the cache run without a connection; the transmission queue test puts
    // a real one here.
    block_.hconn = -1;
    block_.context = &ctx_;
    block_.cache = h_;
    g_console = &console_;
    add();
  }
  void add() {
    // The last value becomes the channel state. 3 on QMB and 0 on QMC give the active-channels
    // filter one record to show and one to hide.
    for (auto [name, uuid, channel, state] :
         {std::tuple{"QMB", "QMB_ID", "TO.QMB", 3u}, std::tuple{"QMC", "QMC_ID", "TO.QMC", 0u}}) {
      auto r = clqmgr(name, uuid, channel, kInUse | kClussdrAuto);
      std::memcpy(r.data() + 196, "the queue manager's channel", 27);
      ClusterRecord c = cluster("CL1");
      void* out = nullptr;
      ASSERT_EQ(0u, rfxAddCLQMGR(&ctx_, h_, 0, r.data(), &c, &out));
      conn_->commit();
      static_cast<ClqmgrRecord*>(out)->channelState = state;
      qmgrs_.push_back(static_cast<ClqmgrRecord*>(out));
    }
    // Two names start with ABC and one with ABD, and only ABD.TWO is in CL2, so a prefix filter
    // and a cluster filter select different queues.
    for (auto [name, uuid, clusterName] : {std::tuple{"ABC.ONE", "QMB_ID", "CL1"},
                                            std::tuple{"ABD.TWO", "QMC_ID", "CL2"},
                                            std::tuple{"ABC.THREE", "QMC_ID", "CL1"}}) {
      ClqRecord r = clq(name, uuid);
      r.inhibitPut = 1;
      std::memcpy(r.description, "a cluster queue", 15);
      ClusterRecord c = cluster(clusterName);
      void* out = nullptr;
      ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &r, &c, &out));
      conn_->commit();
      queues_.push_back(static_cast<ClqRecord*>(out));
    }
    for (auto [name, uuid, clusterName, flags] :
         {std::tuple{"SUB.ONE", "QMB_ID", "CL1", 0x1044u}, std::tuple{"SUB.TWO", "QMC_ID", "CL2", 0x30u}}) {
      ClsubRecord r = xktest::clsub(name, uuid, clusterName, flags);
      r.subId[0] = 0x11;
      r.subId[1] = 0x22;
      void* out = nullptr;
      ASSERT_EQ(0u, rfxAddCLSUB(&ctx_, h_, 0, &r, &out));
      conn_->commit();
      subs_.push_back(static_cast<ClsubRecord*>(out));
    }
  }
  std::string run(uint32_t command, xecReturnCode expected = 0) {
    // Only the text is cleared here. Unused answers and mostQueries carry over to the next run,
    // which some tests rely on.
    console_.out.clear();
    block_.command = command;
    EXPECT_EQ(expected, rfdRepository(&block_));
    return console_.out;
  }
  RFDB block_{};
  Console console_;
  std::vector<ClqmgrRecord*> qmgrs_;
  std::vector<ClqRecord*> queues_;
  std::vector<ClsubRecord*> subs_;
};

TEST_F(RepositoryDump, AnotherVersionAndAnUnknownCommandAreAnsweredOnly) {
  block_.version = 2;
  EXPECT_EQ("Command Version not supported.\n", run(rfdENUM_CLQ));
  block_.version = 1;
  // Both refusals still return 0, the value run() expects by default, so the text is their only
  // sign.
  EXPECT_EQ("Command not supported.\n", run(18));
}

TEST_F(RepositoryDump, QueuesWithEveryDetailButStateMatchTheGoldenFile) {
  // The state detail prints message identifiers, which vary from run to run and cannot stand in a
  // golden file.
  block_.detail = 0x7FF & ~uint32_t(rfdD_STATE);
  EXPECT_EQ(golden("dump_queues.golden"), run(rfdENUM_CLQ));
}

TEST_F(RepositoryDump, QueueManagersMatchTheGoldenFile) {
  block_.detail = rfdD_FLAGS | rfdD_QMNAME | rfdD_CHANNEL | rfdD_DESCRIPTION | rfdD_UUID |
                    rfdD_CLUSTER;
  EXPECT_EQ(golden("dump_qmgrs.golden"), run(rfdENUM_CLQMGR));
}

TEST_F(RepositoryDump, APrefixQueueFilterAndTheClusterFilterSelect) {
  // A reply of letters picks filters, the next one gives the value, and an empty one ends the
  // dialogue.
  console_.answers = {"Q", "ABC*", ""};
  run(rfdSET_FILTERS);
  EXPECT_EQ(uint32_t(rfdF_QUEUE), block_.filters);
  // The asterisk only marks the name as a prefix: of "ABC*", three characters are kept.
  EXPECT_EQ(3u, block_.queue.length);
  std::string out = run(rfdENUM_CLQ);
  EXPECT_NE(std::string::npos, out.find("ABC.ONE"));
  EXPECT_NE(std::string::npos, out.find("ABC.THREE"));
  EXPECT_EQ(std::string::npos, out.find("ABD.TWO"));
  // One reply does two things: the lower-case q switches the queue filter off and L asks for a
  // cluster. Had ABC* stayed in force, ABD.TWO could not appear below.
  console_.answers = {"qL", "CL2", ""};
  run(rfdSET_FILTERS);
  out = run(rfdENUM_CLQ);
  // Names are printed at 48 characters: 7 for ABD.TWO and 41 blanks.
  EXPECT_EQ("QLOCAL(ABD.TWO" + std::string(41, ' ') + ") Live    Seq(1)\n", out);
}

TEST_F(RepositoryDump, TheActiveChannelsFilterHidesInactiveChannels) {
  console_.answers = {"A", ""};
  run(rfdSET_FILTERS);
  block_.detail = rfdD_QMNAME;
  std::string out = run(rfdENUM_CLQMGR);
  EXPECT_NE(std::string::npos, out.find("Qm(QMB"));
  EXPECT_EQ(std::string::npos, out.find("Qm(QMC"));
}

TEST_F(RepositoryDump, TheDetailEditorSetsAndClearsItsBits) {
  // ">" turns all eleven bits on, then "ad" turns attributes and description off again.
  console_.answers = {">", "ad", ""};
  run(rfdSET_DETAIL);
  EXPECT_EQ(0x7FFu & ~uint32_t(rfdD_ATTRIBUTES | rfdD_DESCRIPTION), block_.detail);
  EXPECT_NE(std::string::npos, console_.out.find("q/Q) Queue          On\n"));
  EXPECT_NE(std::string::npos, console_.out.find("a/A) Attributes     Off\n"));
  // The line for all options reads Off as soon as a single bit is missing.
  EXPECT_NE(std::string::npos, console_.out.find("</>) All options    Off\n"));
  EXPECT_EQ(uint32_t(rfdD_QUEUE), 0x20u);
}

TEST_F(RepositoryDump, SingleDumpsFollowOnlyRecordsOfTheCache) {
  block_.detail = rfdD_STATE;
  block_.pointer = queues_[0];
  std::string out = run(rfdDUMP_CLQ);
  EXPECT_EQ(0u, out.find("QLOCAL(ABC.ONE"));
  EXPECT_NE(std::string::npos, out.find(" Flags(0) MsgId("));
  EXPECT_NE(std::string::npos, out.find(") Prev(0       ) Next("));
  // A byte-for-byte copy on the stack. It must print nothing, which shows that the tool checks
  // where a record lies and not merely what it looks like.
  ClqRecord outside = *queues_[0];
  block_.pointer = &outside;
  EXPECT_EQ("", run(rfdDUMP_CLQ));
  block_.pointer = queues_[0];
  EXPECT_EQ("", run(rfdDUMP_CLQMGR));  // not a queue-manager record
  block_.pointer = qmgrs_[1];
  block_.detail = rfdD_CHANNEL;
  EXPECT_EQ(" Channel(TO.QMC              ) Inactive     ChlSeq(0) Live    \n", run(rfdDUMP_CLQMGR));
}

// The golden files of the commands that walk the store: what a cache of fixed content shows.
TEST_F(RepositoryDump, TheSummaryMatchesTheGoldenFile) {
  EXPECT_EQ(golden("dump_summary.golden"), run(rfdSUMMARY));
}

TEST_F(RepositoryDump, TheSummaryShowsStorageAsPercentages) {
  block_.output = rfdO_PERCENT;
  std::string out = run(rfdSUMMARY);
  EXPECT_NE(std::string::npos, out.find("|Cache Used                                Actual |100.0%|100.0%|\n"))
      << out;
  // Without the second option, the used storage is the whole and shows as 100%. With it, the base
  // is the cache size, so the same line shows highWater / size.
  block_.output = rfdO_PERCENT | rfdO_OF_CACHE;
  char used[16];
  std::snprintf(used, sizeof used, "%5.1f%%|", 100.0 * header_->highWater / header_->size);
  EXPECT_NE(std::string::npos, run(rfdSUMMARY).find("Actual |" + std::string(used)));
}

TEST_F(RepositoryDump, SubscriptionsMatchTheGoldenFile) {
  block_.detail = 0x7FF & ~uint32_t(rfdD_STATE | rfdD_OFFSETS);
  EXPECT_EQ(golden("dump_subscriptions.golden"), run(rfdENUM_CLSUB));
  block_.pointer = subs_[1];
  block_.detail = 0;
  EXPECT_EQ("  Qmgr(SUB.TWO" + std::string(41, ' ') + ") Seq(1)\n", run(rfdDUMP_CLSUB));
  block_.pointer = queues_[0];
  EXPECT_EQ("", run(rfdDUMP_CLSUB));
}

// Every object of every table, gone ones too; a queue manager once for each of its tables.
TEST_F(RepositoryDump, DumpAllMatchesTheGoldenFile) {
  // Adds ABC.ONE once more, so the older object is superseded but remains in its table.
  ClqRecord again = xktest::clq("ABC.ONE", "QMB_ID", 2);
  void* out = nullptr;
  ASSERT_EQ(0u, rfxAddCLQ(&ctx_, h_, 0, &again, nullptr, &out));
  conn_->commit();
  block_.detail = rfdD_QMNAME | rfdD_CLUSTER;
  EXPECT_EQ(golden("dump_all.golden"), run(rfdDUMP_ALL));
  // The superseded object belongs in the full dump but not in the enumeration, so no line there
  // may read Changed.
  EXPECT_EQ(std::string::npos, run(rfdENUM_CLQ).find("Changed"));
}

TEST_F(RepositoryDump, FreeChainsMatchTheGoldenFile) {
  std::vector<void*> areas;
  for (uint32_t length : {40u, 200u, 16u, 120u, 64u, 8u}) {
    void* a = nullptr;
    ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, length, &a));
    areas.push_back(a);
  }
  // The areas between stay allocated, so the freed 40, 16 and 64 cannot join. Sorted by size they
  // run 16, 40, 64, another order than the one they were allocated in, which keeps the two chains
  // distinguishable.
  for (size_t i : {0, 2, 4}) ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, areas[i]));
  EXPECT_EQ(golden("dump_free_chains.golden"), run(rfdDUMP_FREE_CHAIN));
  // A chain that ends early shows 0 and 0 on its side.
  header_->freeBySize = 0;
  std::string out = run(rfdDUMP_FREE_CHAIN);
  EXPECT_NE(std::string::npos, out.find("           0 @ 00000000\n")) << out;
}

TEST_F(RepositoryDump, RegistrationsMatchTheGoldenFile) {
  void* second = nullptr;
  // A second attachment, made with force, gives the dump another registration area besides the
  // fixture's. The seven objects come from all three kinds of record.
  ASSERT_EQ(0u, rfxConnectCache(&ctx_, &second, 1));
  void* objects[] = {queues_[0], queues_[1], queues_[2], qmgrs_[0], qmgrs_[1], subs_[0], subs_[1]};
  int32_t set = 0;
  ASSERT_EQ(0u, rfxRegister(&ctx_, second, 7, objects, &set));
  std::string out = run(rfdDUMP_REGISTRATIONS);
  rfxDisconnectCache(&ctx_, second);
  std::string pid = "PID=" + std::to_string(getpid());
  // The process id is padded to 8, so the text is 4 + 8 = 12 characters wide. Its replacement has
  // the same width, which keeps the columns, and does not contain the text searched for, so the
  // loop ends.
  pid.resize(4 + 8, ' ');
  for (size_t at; (at = out.find(pid)) != std::string::npos;) out.replace(at, pid.size(), "PID=<pid>   ");
  EXPECT_EQ(golden("dump_registrations.golden"), out);
}

TEST_F(RepositoryDump, TheFixtureCachePassesTheConsistencyCheck) {
  std::string out = run(rfdCHECK_CONSISTENCY);
  EXPECT_EQ(golden("dump_check.golden"), out);
}

// Each fault of the store is reported by the check with its own line.
TEST_F(RepositoryDump, TheConsistencyCheckReportsEachFault) {
  auto offset = [&](const void* p) { return xk::cache::offsetOf(handle(), p); };
  auto hex = [](uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%X", unsigned(v));
    return std::string(t);
  };
  // damage runs when its case comes up, not when the table is built. It captures by reference, so
  // it sees the records of the cache that exists at that moment.
  struct Case {
    const char* name;
    std::function<std::string()> damage;  // returns a line the check must print
  } cases[] = {
      {"an area nobody uses",
       [&] {
         void* a = nullptr;
         EXPECT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 64, &a));
         return "Area at " + hex(offset(a) - 4) + " size 64 not used\n";
       }},
      {"an object without a status",
       [&] {
         queues_[0]->status = 0;
         char t[80];
         // The check names an object by its start, 44 bytes before the record that the fixture's
         // pointer leads to.
         std::snprintf(t, sizeof t, "** Object @%-8X with incorrect CacheFlags 0 ** \n",
                       unsigned(offset(queues_[0]) - 44));
         return std::string(t);
       }},
      {"a cluster record on a free area",
       [&] {
         // clusters is an offset from the queue record itself, so adding it to the record's
         // address gives the cluster record.
         auto* c = reinterpret_cast<uint8_t*>(queues_[1]) + queues_[1]->clusters;
         // Frees the area while the queue still links to it.
         EXPECT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, c));
         return "Object at " + hex(offset(c)) + " in a free'd area at " + hex(offset(c) - 4) + "\n";
       }},
      {"a cluster record two objects share",
       [&] {
         // Links are relative, so the shared target needs a different number here: its offset less
         // that of this queue. With the target at 1000 and the queue at 1600, the link is -600.
         queues_[2]->clusters = int32_t(offset(queues_[1]) + queues_[1]->clusters) -
                                int32_t(offset(queues_[2]));
         uint32_t c = offset(queues_[1]) + queues_[1]->clusters;
         return "Object at " + hex(c) + " shares area at " + hex(c - 4) + "\n";
       }},
      {"an area of length zero",
       [&] {
         void* a = nullptr;
         EXPECT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 8, &a));
         // Clears the length word and the 8 bytes behind it, 12 in all. Steps that add an area's
         // length would never get past a length of zero.
         std::memset(static_cast<uint8_t*>(a) - 4, 0, 12);
         char t[40];
         std::snprintf(t, sizeof t, "Zero length area @%-8X\n", unsigned(offset(a) - 4));
         return std::string(t);
       }},
      {"a last area past the high-water offset",
       [&] {
         void* a = nullptr;
         EXPECT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 8, &a));
         // The area really holds 8 bytes, so a length of 64 puts its end 56 bytes too far, beyond
         // the high-water offset.
         static_cast<uint32_t*>(a)[-1] = 64;
         return std::string("Areas do not match cache size\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.damage();
    std::string out = run(rfdCHECK_CONSISTENCY);
    // One fault may cause further messages, so the expected line is only looked for within the
    // output.
    EXPECT_NE(std::string::npos, out.find(expected)) << out;
    // A new cache for the next case.
    rebuild();
    // rebuild() replaces the handle, so the block needs the new one. The kept pointers lead into
    // the old cache and must go before add() appends, or queues_[0] would still be the old record.
    block_.cache = h_;
    qmgrs_.clear();
    queues_.clear();
    subs_.clear();
    add();
  }
}

// The area dump: a record found at the offset is offered formatted; declined, its length word
// is the default; the lines are 20 bytes each.
TEST_F(RepositoryDump, TheAreaDumpOffersARecordFormattedAndElseShowsItsBytes) {
  // The object starts 44 bytes before its record, and the tool recognises the queue from there
  // too.
  block_.areaOffset = xk::cache::offsetOf(handle(), queues_[0]) - 44;
  // A negative length of -1 means none was given, so the tool asks for one and offers a default.
  block_.areaLength = -1;
  console_.answers = {"y"};
  EXPECT_EQ("Cluster Queue. Formatted output ? (y/n)\nQLOCAL(ABC.ONE" + std::string(41, ' ') +
                ") Live    Seq(1)\n",
            run(rfdDUMP_AREA));
  block_.areaOffset += 44;  // the record itself: no message identifier, whose bytes vary
  // 40 bytes make two lines of 20.
  console_.answers = {"n", "40"};
  EXPECT_EQ(golden("dump_area.golden"), run(rfdDUMP_AREA));
  // A record at the offset itself, taking the default length.
  block_.areaOffset = xk::cache::offsetOf(handle(), qmgrs_[0]);
  console_.answers = {"n", ""};
  std::string out = run(rfdDUMP_AREA);
  EXPECT_EQ(0u, out.find("Cluster Queue Manager. Formatted output ? (y/n)\nEnter Length [124]\n")) << out;
  // Two line ends belong to the question and the length prompt. The rest are data: 124 bytes are
  // six full lines and one of 4, so 7.
  EXPECT_EQ(7u, size_t(std::count(out.begin(), out.end(), '\n')) - 2) << out;  // 124 bytes
}

TEST_F(RepositoryDump, TheAreaDumpAsksForAValidOffsetAndLength) {
  uint32_t size = header_->size;
  // Each case is a dialogue. In the second, size itself is out of range, "zz" is no number, "-4"
  // is negative, and "100" is read as hex, so the dump starts at 00000100. In the fourth, only 10
  // bytes remain after size - 10, and that becomes the default length.
  struct Case {
    uint32_t offset;
    int32_t length;
    std::deque<std::string> answers;
    std::string expected;
  } cases[] = {
      {0xFFFFFFF0u, 20, {""}, "Offset can not be negative\nEnter hex offset \n"},
      {size, 20, {"zz", "-4", "100"},
       "Offset is beyond the end of cache\nEnter hex offset \nEnter hex offset \n"
       "Offset can not be negative\nEnter hex offset \n00000100:"},
      {0x100, -5, {"x", "20"}, "Length can not be negative\nEnter Length [200]\nEnter Length [200]\n00000100:"},
      {size - 10, 20, {""}, "Area extends beyond the end of cache\nEnter Length [10]\n"},
      {0x100, 3001, {""}, "Enter filename (or screen for output to screen)\n"},
      {0, -1, {"", ""}, "Enter Length [" + std::to_string(size) + "]\nEnter filename (or screen for output to screen)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    block_.areaOffset = c.offset;
    block_.areaLength = c.length;
    console_.answers = c.answers;
    std::string out = run(rfdDUMP_AREA);
    // Only the beginning is compared, because the bytes that follow an accepted offset are not
    // fixed.
    EXPECT_EQ(0u, out.find(c.expected)) << out;
    // An answer left over would mean the tool asked fewer questions than the case foresees.
    EXPECT_TRUE(console_.answers.empty());
  }
  // The end of input ends every question.
  block_.areaOffset = 0xFFFFFFFFu;
  EXPECT_EQ("Offset can not be negative\nEnter hex offset \n", run(rfdDUMP_AREA));
}

TEST_F(RepositoryDump, TheAreaDumpWritesLinesOf77CharactersToAFile) {
  std::string path = XK_DATA_ROOT "/area.txt";
  // For the area dump, the block's pointer is the name of the output file, not a record.
  block_.pointer = path.c_str();
  block_.areaOffset = xk::cache::offsetOf(handle(), queues_[0]);
  block_.areaLength = 50;
  EXPECT_EQ("Cluster Queue. Formatted output ? (y/n)\n", run(rfdDUMP_AREA));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(76u, lines[0].size());  // 77 with the line end
  EXPECT_EQ(76u, lines[1].size());
  // The characters start at column 56 even on a short line, as the hex part is padded: 56 + 20 =
  // 76 for a full line, 56 + 10 = 66 here.
  EXPECT_EQ(56u + 10, lines[2].size());  // the last 10 bytes
  EXPECT_EQ("WQR ", lines[0].substr(56, 4));
  char start[32];
  std::snprintf(start, sizeof start, "%.8X: 57515220", block_.areaOffset);  // "WQR " in hex
  EXPECT_EQ(start, lines[0].substr(0, 18));
  // A file that cannot be made: the name is asked for; "screen" shows it.
  block_.pointer = XK_DATA_ROOT "/no/such/dir";
  // The empty reply declines the formatted output; "screen" then answers the question for a file
  // name.
  console_.answers = {"", "screen"};
  std::string out = run(rfdDUMP_AREA);
  // The question about formatted output takes 40 characters with its line end, so the error must
  // follow it directly.
  EXPECT_EQ(40u, out.find("Can't open file rc(2)\nEnter filename (or screen for output to screen)\n")) << out;
  EXPECT_NE(std::string::npos, out.find(":"));
}

// Walks print after their query and questions are asked outside one, so the print function
// never keeps the collector waiting.
TEST_F(RepositoryDump, ThePrintFunctionNeverRunsInsideAQuery) {
  void* area = nullptr;
  ASSERT_EQ(0u, rfiAllocCacheArea(&ctx_, h_, 0, 40, &area));
  ASSERT_EQ(0u, rfiFreeCacheArea(&ctx_, h_, 0, area));  // a free chain to show
  // Taken after the allocation and read by print during every run below; it stays usable only
  // while the registration area does not move.
  console_.queries = &handle().regs->queries;
  block_.detail = 0x7FF;
  for (uint32_t command : {rfdSUMMARY, rfdENUM_CLQ, rfdENUM_CLSUB, rfdENUM_CLQMGR,
                           rfdDUMP_FREE_CHAIN, rfdDUMP_REGISTRATIONS, rfdCHECK_CONSISTENCY,
                           rfdDUMP_ALL})
    EXPECT_NE("", run(command)) << command;
  block_.areaOffset = xk::cache::offsetOf(handle(), queues_[0]);
  block_.areaLength = -1;
  console_.answers = {"y"};
  EXPECT_NE("", run(rfdDUMP_AREA));
  // run() does not reset this maximum, so one check covers all the commands above, and each of
  // them was shown to print something.
  EXPECT_EQ(0u, console_.mostQueries);
}

// The cluster transmission queue's messages counted by the channel in their correlation
// identifiers.
TEST_F(RepositoryDump, TheTransmissionQueueBrowseCountsMessagesPerChannel) {
  block_.hconn = conn_->h;
  EXPECT_EQ("No messages found.\n", run(rfdBROWSE_XMITQ));
  for (auto [channel, text] : {std::pair{"TO.QMB", "hello"}, std::pair{"TO.QMC", "0123456789"},
                               std::pair{"TO.QMB", "again!"}}) {
    XKMD md = XKMD_DEFAULT;
    // The tool reads the channel name from this field, so it is filled with blanks first and the
    // name is laid over its start.
    std::memset(md.correlationId, ' ', sizeof md.correlationId);
    std::memcpy(md.correlationId, channel, std::strlen(channel));
    ASSERT_EQ(0, conn_->put1("SYSTEM.CLUSTER.TRANSMIT.QUEUE", text, XKPMO_NO_SYNCPOINT, &md).cc);
  }
  // TO.QMB has "hello" and "again!", 5 + 6 = 11 bytes in two messages, although a message for
  // TO.QMC was put between them.
  EXPECT_EQ("Channel              Msgs  Bytes \n"
            "-------------------- ----- --------\n"
            "TO.QMB                   2       11\n"
            "TO.QMC                   1       10\n",
            run(rfdBROWSE_XMITQ));
  block_.hconn = -1;  // not connected: the open fails
  // The reason is expected twice, in the text and as the return code of the run.
  EXPECT_EQ("XKOPEN of '" + xktest::blank("SYSTEM.CLUSTER.TRANSMIT.QUEUE") + "' failed. Reason=2018\n",
            run(rfdBROWSE_XMITQ, XKRC_HCONN_ERROR));
}

}  // namespace
