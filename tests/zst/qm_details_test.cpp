// The installation's and a queue manager's details from the machine-wide ini file: what each
// kind of bad line leaves behind, the message it raises, and what the callers are told.
#include "qm_details.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qm_services.h"
#include "startup.h"
#include "xk_config.h"

namespace {

constexpr const char* kPath = XK_DATA_ROOT "/uyl.ini";
// In hexadecimal these show the digits the error log prints: 0x7006 is the entry VDX7006.
constexpr uint32_t kUnknownKey = 0x7075, kBadValue = 0x7076, kMissingKey = 0x7006;

// The temporary stream closes at the end of the statement, so the text is on disk before the
// reader opens the file. Any earlier content is replaced.
void writeIni(const std::string& text) { std::ofstream(kPath) << text; }

// One browse of the file as the reader makes it, with its result record kept.
zutMachineIniRead browse(const std::string& text, const char* wanted = nullptr) {
  writeIni(text);
  zutMachineIniRead read = {};
  read.subpool = xcsIC_MINI_SUBPOOL;
  read.path = kPath;
  read.mode = 2;
  read.wantedName = wanted;
  // The browse returns 0 for files with bad lines too; what went wrong is only in read.result.
  EXPECT_EQ(xcsBrowseIniCallback(kPath, xcsBROWSE_READ, &read, nullptr, zutPreMachIniCallback), 0u);
  return read;
}

// message and obtained are separate because a file can fail the caller without any message, as a
// repeated default prefix does.
struct Case {
  const char* label;
  std::string ini;
  const char* wanted;      // null: the default prefix is asked for
  uint32_t message;        // the last message raised, 0 for none
  xecReturnCode obtained;  // what lpiObtainQMDetails gives when prefix and directory are asked for
  std::string prefix, directory;
};

// One character more than is accepted. Rows that use substr(1) have 974 characters, the longest
// value that fits a 975-byte buffer with its terminator.
const std::string kLongPrefix(975, 'p');

// Only the last message is compared, so an unknown key in a wanted queue manager's stanza is
// listed as kMissingKey, while the same key under AllQueueManagers is kUnknownKey. The first
// complete queue manager row puts QMA ahead of QM1, so taking the first stanza found would fail
// it.
const Case kCases[] = {
    {"one default prefix", "AllQueueManagers:\n   DefaultPrefix=/var/x\n", nullptr, 0, 0,
     "/var/x", ""},
    {"the longest default prefix", "AllQueueManagers:\n   DefaultPrefix=" + kLongPrefix.substr(1) + "\n",
     nullptr, 0, 0, kLongPrefix.substr(1), ""},
    {"ignored keys beside it",
     "AllQueueManagers:\n   DefaultFilePrefix=/x\n   ConvEBCDICNewline=NL_TO_LF\n"
     "   DefaultPrefix=/var/x\n",
     nullptr, 0, 0, "/var/x", ""},
    {"a repeated default prefix leaves none",
     "AllQueueManagers:\n   DefaultPrefix=/var/x\n   DefaultPrefix=/var/y\n", nullptr, 0,
     lpiQM_NOT_AVAILABLE, "", ""},
    {"no default prefix", "AllQueueManagers:\n   DefaultFilePrefix=/x\n", nullptr, 0,
     lpiQM_NOT_AVAILABLE, "", ""},
    {"a default prefix one character too long",
     "AllQueueManagers:\n   DefaultPrefix=" + kLongPrefix + "\n", nullptr, kBadValue,
     lpiQM_NOT_AVAILABLE, "", ""},
    {"an empty default prefix", "AllQueueManagers:\n   DefaultPrefix=\n", nullptr, kBadValue,
     lpiQM_NOT_AVAILABLE, "", ""},
    {"an unknown key abandons the stanza before the prefix",
     "AllQueueManagers:\n   Colour=blue\n   DefaultPrefix=/var/x\n", nullptr, kUnknownKey,
     lpiQM_NOT_AVAILABLE, "", ""},
    {"a queue manager's prefix and directory",
     "AllQueueManagers:\n   DefaultPrefix=/var/x\nQueueManager:\n   Name=QMA\n   Prefix=/a\n"
     "   Directory=QMA\nQueueManager:\n   Name=QM1\n   Prefix=/var/q\n   Directory=QM1\n",
     "QM1", 0, 0, "/var/q", "QM1"},
    {"a queue manager without a directory",
     "QueueManager:\n   Name=QM1\n   Prefix=/var/q\n", "QM1", kMissingKey, lpiQM_NOT_AVAILABLE,
     "", ""},
    {"a queue manager with a directory one character too long",
     "QueueManager:\n   Name=QM1\n   Prefix=/var/q\n   Directory=" + std::string(49, 'd') + "\n",
     "QM1", kMissingKey, lpiQM_NOT_AVAILABLE, "", ""},
    {"an unknown key in the queue manager's stanza",
     "QueueManager:\n   Name=QM1\n   Colour=blue\n   Prefix=/var/q\n   Directory=QM1\n", "QM1",
     kMissingKey, lpiQM_NOT_AVAILABLE, "", ""},
    {"a second name in the queue manager's stanza",
     "QueueManager:\n   Name=QM1\n   Name=QM1\n   Prefix=/var/q\n   Directory=QM1\n", "QM1",
     kMissingKey, lpiQM_NOT_AVAILABLE, "", ""},
    {"no stanza of the queue manager", "QueueManager:\n   Name=QMA\n   Prefix=/a\n   Directory=A\n",
     "QM1", 0, lpiQM_NOT_AVAILABLE, "", ""},
};

TEST(QueueManagerDetails, EachKindOfLineLeavesItsValuesAndMessage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Also writes the file that lpiObtainQMDetails reads further down, so the order of the two
    // matters.
    zutMachineIniRead read = browse(c.ini, c.wanted);
    EXPECT_EQ(read.result, c.message);
    // With no wanted name the value lands in defaultPrefix, otherwise in prefix.
    EXPECT_EQ(c.wanted ? read.prefix : read.defaultPrefix, c.prefix);
    EXPECT_EQ(std::string(read.directory), c.directory);

    // Filled beforehand so that a call that returns 0 without storing anything cannot match. After
    // a failure the buffers are not looked at.
    char prefix[1025] = "untouched", directory[49] = "untouched";
    EXPECT_EQ(lpiObtainQMDetails(nullptr, c.wanted, c.wanted ? directory : nullptr, prefix),
              c.obtained);
    if (c.obtained == 0) {
      EXPECT_EQ(std::string(prefix), c.prefix);
      if (c.wanted) {
        EXPECT_EQ(std::string(directory), c.directory);
      }
    }
  }
}

TEST(QueueManagerDetails, MissingKeyMessageNamesTheStanzaAndTheKey) {
  browse("QueueManager:\n   Name=QM1\n   Prefix=/var/q\n", "QM1");
  std::ifstream log(XK_DATA_ROOT "/errors/VDXERR01.LOG");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  const size_t entry = text.find("VDX7006");
  ASSERT_NE(entry, std::string::npos);
  // Cuts the text at the next dashed line, so the path, stanza and key must all stand in this one
  // entry. If no such line follows, the rest of the log is taken.
  const std::string rest = text.substr(entry, text.find("-----", entry) - entry);
  EXPECT_NE(rest.find(kPath), std::string::npos);
  EXPECT_NE(rest.find("QueueManager"), std::string::npos);
  EXPECT_NE(rest.find("Directory"), std::string::npos);
}

TEST(QueueManagerDetails, NameFieldCountsUpToItsFirstBlank) {
  writeIni("QueueManager:\n   Name=QM1\n   Prefix=/var/q\n   Directory=QM1\n");
  // All 48 bytes are used and there is no terminator: "QM1" and 45 blanks. The name must end at
  // the first blank, or no stanza would match.
  char field[48];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, "QM1", 3);
  char prefix[1025] = {}, directory[49] = {};
  EXPECT_EQ(lpiObtainQMDetails(field, nullptr, directory, prefix), 0u);
  EXPECT_STREQ(prefix, "/var/q");
  EXPECT_STREQ(directory, "QM1");
}

TEST(QueueManagerDetails, DefaultQueueManagerNameIsKept) {
  writeIni("DefaultQueueManager:\n   Name=QM7\nAllQueueManagers:\n   DefaultPrefix=/var/x\n");
  // Each buffer has room for the longest value and its terminator, 48 + 1 and 974 + 1.
  char name[49] = {}, defaultPrefix[975] = {};
  EXPECT_EQ(zutPreReadMachineIniFile(2, nullptr, nullptr, nullptr, defaultPrefix, name), 0u);
  EXPECT_STREQ(name, "QM7");
  EXPECT_STREQ(defaultPrefix, "/var/x");
  // 49 characters is one too many for a name.
  EXPECT_EQ(browse("DefaultQueueManager:\n   Name=" + std::string(49, 'n') + "\n").result, kBadValue);
  EXPECT_EQ(browse("DefaultQueueManager:\n   Title=QM7\n").result, kUnknownKey);
}

// The first numeric inserts of the first-failure reports written so far, in hexadecimal.
std::vector<std::string> reportedCodes() {
  std::vector<std::string> codes;
  // With an error code a missing directory gives an empty list instead of an exception.
  std::error_code ignored;
  for (const auto& f : std::filesystem::directory_iterator(XK_DATA_ROOT "/errors", ignored)) {
    if (f.path().extension() != ".FDC") continue;
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (line.rfind("| Arith1", 0) != 0) continue;
      // Two words follow the ":-", the decimal value and the same in hexadecimal. From "536895846
      // 20006166" the second is kept.
      std::istringstream words(line.substr(line.find(":-") + 2));
      std::string decimal, hex;
      words >> decimal >> hex;
      codes.push_back(hex);
    }
  }
  return codes;
}

TEST(QueueManagerDetails, MissingFileIsAnUnexpectedErrorWithTwoReports) {
  // Earlier tests may have left the file; if there is none, the failed unlink does no harm.
  unlink(kPath);
  char prefix[1025] = {};
  // 0x893 is 2195 in decimal, and it turns up again as "893" in the second report.
  EXPECT_EQ(zutPreReadMachineIniFile(2, nullptr, prefix, nullptr, nullptr, nullptr), 0x893u);
  // The browse failure is reported; lpiObtainQMDetails meets it again within the minute, so
  // that repeat is only counted, and reports what it became.
  EXPECT_EQ(reportedCodes(), std::vector<std::string>{"20006166"});
  EXPECT_EQ(lpiObtainQMDetails(nullptr, nullptr, nullptr, prefix), lpiUNEXPECTED_ERROR);
  // The whole list is compared, so a report left in the directory by another test would break this
  // one.
  EXPECT_EQ(reportedCodes(), (std::vector<std::string>{"20006166", "893"}));
}

}  // namespace
