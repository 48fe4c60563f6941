// The machine-wide ini file through the utilities' callbacks, on real files: the default
// queue manager, the workload-exit mode and a queue manager's status, read and rewritten.
#include "ini_callbacks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "subpool_handles.h"
#include "xk_config.h"

namespace {

// These tests write small ini files to one fixed path, run the utilities over them, and check
// return codes, output fields and, for updates, the text read back. Because the path is shared, a
// test sets up or removes the file before its first call, and two tests must not run at once. The
// default name and the exit mode are read through their obtaining functions. Updates and status
// reads go through xcsBrowseIniCallback, with a browse structure that carries the request in and
// the outcome out.
constexpr const char* kPath = XK_DATA_ROOT "/uyl.ini";

// The stream is a temporary that closes at the end of the statement, so the text is on file before
// the next call opens it. Opening also truncates what an earlier case wrote.
void writeIni(const std::string& text) { std::ofstream(kPath) << text; }
// A missing file reads as an empty string, so a check that some text is absent would pass for it
// too.
std::string readIni() {
  std::ifstream in(kPath);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
std::string errorLog() {
  std::ifstream in(XK_DATA_ROOT "/errors/VDXERR01.LOG");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct DefaultCase {
  const char* label;
  const char* ini;
  uint32_t rc;
  const char* name;
};

TEST(DefaultQueueManager, EachStanzaShape) {
  // Success needs one usable Name line and no other key; a comment line does no harm. A missing
  // stanza has its own code, 0x20007061, distinct from the 0x7067 of a stanza with wrong contents,
  // and an invalid character gives 0x20807067.
  const DefaultCase cases[] = {
      {"one name", "DefaultQueueManager:\n   Name=QM1\n", 0, "QM1"},
      {"a comment beside it", "DefaultQueueManager:\n# the default\n   Name=QM1\n", 0, "QM1"},
      {"no stanza", "AllQueueManagers:\n   DefaultPrefix=/var\n", 0x20007061, nullptr},
      {"two names", "DefaultQueueManager:\n   Name=QM1\n   Name=QM2\n", 0x7067, nullptr},
      {"no name", "DefaultQueueManager:\n", 0x7067, nullptr},
      {"another key", "DefaultQueueManager:\n   Colour=blue\n   Name=QM1\n", 0x7067, nullptr},
      {"an empty name", "DefaultQueueManager:\n   Name=\n", 0x7067, nullptr},
      {"a name too long", "DefaultQueueManager:\n   Name=QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ\n",
       0x7067, nullptr},
      {"an invalid name", "DefaultQueueManager:\n   Name=QM-1\n", 0x20807067, nullptr},
  };
  for (const DefaultCase& c : cases) {
    writeIni(c.ini);
    char field[48];
    EXPECT_EQ(zutObtainDefaultQMName(field, nullptr), c.rc) << c.label;
    if (c.name != nullptr) {
      std::string expected = c.name;
      // The field has no terminator, so it is compared over its full 48 bytes: QM1 must be
      // followed by 45 blanks.
      expected.resize(48, ' ');
      EXPECT_EQ(std::string(field, 48), expected) << c.label;
    }
  }
}

TEST(DefaultQueueManager, NoIniFileIsAnUnexpectedError) {
  std::remove(kPath);
  char field[48];
  EXPECT_EQ(zutObtainDefaultQMName(field, nullptr), 0x20800893u);
}

TEST(DefaultQueueManager, ReplaceAndDropRewriteTheFile) {
  writeIni("AllQueueManagers:\n   DefaultPrefix=/var\nDefaultQueueManager:\n   Name=QM1\n");
  zutDefQMBrowse b = {};
  b.mode = zutDEFQM_REPLACE;
  b.newName = "QM2";
  // The stanza name limits the browse to DefaultQueueManager. The AllQueueManagers stanza in the
  // same file has to survive both rewrites.
  ASSERT_EQ(xcsBrowseIniCallback(kPath, xcsBROWSE_UPDATE, &b, "DefaultQueueManager",
                                 zutDefQMCallback), 0u);
  char field[48];
  ASSERT_EQ(zutObtainDefaultQMName(field, nullptr), 0u);
  EXPECT_EQ(std::string(field, 3), "QM2");
  // Finding QM2 alone would not show that the old line went; a second Name line must not be left
  // behind.
  EXPECT_EQ(readIni().find("QM1"), std::string::npos);
  // Clearing the structure keeps the new name of the replace out of the drop request.
  b = {};
  b.mode = zutDEFQM_DROP;
  ASSERT_EQ(xcsBrowseIniCallback(kPath, xcsBROWSE_UPDATE, &b, "DefaultQueueManager",
                                 zutDefQMCallback), 0u);
  EXPECT_EQ(readIni().find("DefaultQueueManager"), std::string::npos);
  // This shows that the file still exists and kept its other stanza, which the absence check above
  // cannot tell.
  EXPECT_NE(readIni().find("DefaultPrefix=/var"), std::string::npos);
}

struct ExitCase {
  const char* label;
  const char* ini;
  uint32_t rc, mode;
  const char* logged;  // message expected in the error log, or null
};

TEST(ExitProperties, EachStanzaShape) {
  // An empty CLWLMode does not count as the first mode, so the FAST after it is accepted. A second
  // real value fails, and the mode is then 0 even though FAST came first.
  const ExitCase cases[] = {
      {"no stanza", "AllQueueManagers:\n   DefaultPrefix=/var\n", 0, 0, nullptr},
      {"fast", "ExitProperties:\n   CLWLMode=FAST\n", 0, 1, nullptr},
      {"safe", "ExitProperties:\n   CLWLMode=SAFE\n", 0, 0, nullptr},
      {"no value is passed over", "ExitProperties:\n   CLWLMode=\n   CLWLMode=FAST\n", 0, 1,
       nullptr},
      {"another value", "ExitProperties:\n   CLWLMode=QUICK\n", 0x7072, 0, "VDX7076"},
      {"a second mode", "ExitProperties:\n   CLWLMode=FAST\n   CLWLMode=SAFE\n", 0x7072, 0,
       "VDX7076"},
      {"another key", "ExitProperties:\n   Speed=FAST\n", 0x7072, 0, "VDX7075"},
  };
  for (const ExitCase& c : cases) {
    // Consecutive rows expect the same VDX7076, so an old log would let the later row pass without
    // a new message.
    std::remove(XK_DATA_ROOT "/errors/VDXERR01.LOG");
    writeIni(c.ini);
    // 99 is no valid mode, so a final 0 proves that the call stored it, on failure as well.
    uint32_t mode = 99;
    EXPECT_EQ(zutObtainWLMExitMode(xcsIC_MINI_SUBPOOL, &mode), c.rc) << c.label;
    EXPECT_EQ(mode, c.mode) << c.label;
    if (c.logged != nullptr) {
      EXPECT_NE(errorLog().find(c.logged), std::string::npos) << c.label;
    }
  }
}

struct StatusCase {
  const char* label;
  const char* stanza;
  uint32_t rc, status;
};

TEST(QueueManagerStatus, ReadEachStatusAndEachFault) {
  // An unknown word gives 0x7076; a wrong key, an empty value or a missing line gives 0x7074.
  // Unlike in the default queue manager stanza, a comment before the line is a fault here. The 99
  // in the failing rows means that status keeps its starting value.
  const StatusCase cases[] = {
      {"running", "   CurrentStatus=Running\n", 0, 0},
      {"ended", "   CurrentStatus=Ended\n", 0, 1},
      {"immediately", "   CurrentStatus=EndedImmediately\n", 0, 2},
      {"preemptive", "   CurrentStatus=EndedPreemptive\n", 0, 3},
      {"unexpectedly", "   CurrentStatus=EndedUnexpectedly\n", 0, 4},
      {"another value", "   CurrentStatus=Sleeping\n", 0x7076, 99},
      {"another key", "   Status=Running\n", 0x7074, 99},
      {"no value", "   CurrentStatus=\n", 0x7074, 99},
      {"a comment first", "# now\n   CurrentStatus=Running\n", 0x7074, 99},
      {"no lines", "", 0x7074, 99},
  };
  for (const StatusCase& c : cases) {
    writeIni(std::string("QueueManagerStatus:\n") + c.stanza);
    zutQMStatusBrowse b = {};
    b.status = 99;
    // The browse itself returns 0 even for a faulty stanza; the fault is reported in b.result, so
    // both are checked. The zeroed mode selects reading.
    ASSERT_EQ(xcsBrowseIniCallback(kPath, xcsBROWSE_READ, &b, nullptr, zutQMStatusCallback), 0u);
    EXPECT_EQ(b.result, c.rc) << c.label;
    EXPECT_EQ(b.status, c.status) << c.label;
  }
}

TEST(QueueManagerStatus, ReplaceWritesTheWordAndDropRemovesTheStanza) {
  writeIni("QueueManagerStatus:\n   CurrentStatus=Running\n");
  zutQMStatusBrowse b = {};
  b.mode = zutSTATUS_REPLACE;
  b.status = zutQM_ENDED_PREEMPTIVE;
  ASSERT_EQ(xcsBrowseIniCallback(kPath, xcsBROWSE_UPDATE, &b, nullptr, zutQMStatusCallback), 0u);
  EXPECT_EQ(b.result, 0u);
  EXPECT_NE(readIni().find("CurrentStatus=EndedPreemptive"), std::string::npos);
  // EndedPreemptive does not contain the word Running, so its absence shows that the old value was
  // replaced.
  EXPECT_EQ(readIni().find("Running"), std::string::npos);
  b = {};
  b.mode = zutSTATUS_REPLACE;
  // 7 lies outside the statuses 0 to 4 that have a word in the file, so the replace has nothing to
  // write.
  b.status = 7;
  xcsBrowseIniCallback(kPath, xcsBROWSE_UPDATE, &b, nullptr, zutQMStatusCallback);
  EXPECT_EQ(b.result, 0x7076u);
  b = {};
  b.mode = zutSTATUS_DROP;
  ASSERT_EQ(xcsBrowseIniCallback(kPath, xcsBROWSE_UPDATE, &b, nullptr, zutQMStatusCallback), 0u);
  EXPECT_EQ(readIni().find("QueueManagerStatus"), std::string::npos);
}

TEST(QueueManagerStatus, AnotherStanzaIsAnUnexpectedError) {
  writeIni("Elsewhere:\n   CurrentStatus=Running\n");
  zutQMStatusBrowse b = {};
  // With no stanza name to filter on, the callback is handed the foreign stanza and must reject it
  // itself.
  xcsBrowseIniCallback(kPath, xcsBROWSE_READ, &b, nullptr, zutQMStatusCallback);
  EXPECT_EQ(b.result, 0x20800893u);
}

}  // namespace
