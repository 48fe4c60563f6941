// The lock flight log, with the test in the role of the outside tool that writes the control
// segment.
#include "flight_log.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xk_config.h"

namespace {

const std::string kFirst = XK_DATA_ROOT "/flight.1";
const std::string kSecond = XK_DATA_ROOT "/flight.2";

// A file that cannot be opened gives an empty vector, the same as an empty file, so a count of
// zero does not tell the two apart.
std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The text after the sequence number and the process id.
std::string text(const std::string& line) {
  // For "0000001 4711 Hello" the two spaces are at 7 and 12, so the result starts at 13 and is
  // "Hello". Later spaces stay in the text.
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  return line.substr(second + 1);
}

class FlightLog : public ::testing::Test {
 protected:
  void SetUp() override {
    xk::resetFlightLogForTest();
    // Opening for output creates or truncates both files, so the line counts in each test start
    // from zero.
    std::ofstream(kFirst).close();
    std::ofstream(kSecond).close();
  }
  void TearDown() override {
    xk::resetFlightLogForTest();
    // Without IPC_CREAT this finds only a segment that exists. Removal keeps the switches and
    // names of one test out of the next.
    int id = shmget(xllFLOGIT_KEY, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    unlink(kFirst.c_str());
    unlink(kSecond.c_str());
  }
  // The tool's view of the segment.
  static xllFlogitSegment* tool() {
    int id = shmget(xllFLOGIT_KEY, sizeof(xllFlogitSegment), IPC_CREAT | 0660);
    void* p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<xllFlogitSegment*>(p);
  }
  static void name(xllFlogitSegment* s, const std::string& file) {
    // The name is changed between busy = 1 and busy = 0, and the generation goes up with it.
    // strncpy fills the rest of its range with zeros, so nothing of a longer earlier name is left
    // behind.
    s->busy = 1;
    std::strncpy(s->file, file.c_str(), sizeof s->file - 1);
    s->generation++;
    s->busy = 0;
  }
};

TEST_F(FlightLog, SwitchedOffItWritesNothingButAttachesAndKeepsErrno) {
  // An unlikely value is planted first, so a failing system call inside the log that leaks its
  // errno would show.
  errno = ENOSPC;
  xllFlogit("nothing %d", 1);
  EXPECT_EQ(ENOSPC, errno);
  xllFlogitSegment* s = tool();
  ASSERT_NE(nullptr, s);
  // tool() alone would get a zeroed new segment, so finding the eye here proves that the log call
  // before it had already created and marked the segment.
  EXPECT_EQ(0, std::memcmp(s->eye, "XcSl", 4));
  // The exported switch word is the segment's now.
  EXPECT_EQ(0u, *xllfLogitFlagsP);
  s->on = 1;
  EXPECT_EQ(1u, *xllfLogitFlagsP);
  shmdt(s);
}

TEST_F(FlightLog, ANewSegmentGivesHelloATimeStampAndTheRecordThenFollowsTheNameChange) {
  xllFlogitSegment* s = tool();
  std::memcpy(s->eye, "XcSl", 4);
  name(s, kFirst);
  s->on = 1;
  xllFlogit("record %s", "one");
  std::vector<std::string> first = lines(kFirst);
  ASSERT_EQ(3u, first.size());
  EXPECT_EQ("0000001 " + std::to_string(getpid()) + " Hello", first[0]);
  EXPECT_EQ(0u, text(first[1]).rfind("Time Stamp ", 0));
  EXPECT_EQ("0000003", first[2].substr(0, 7));
  EXPECT_EQ("record one", text(first[2]));
  name(s, kSecond);
  xllFlogit("record two");
  EXPECT_EQ(3u, lines(kFirst).size());
  ASSERT_EQ(1u, lines(kSecond).size());
  EXPECT_EQ("0000004", lines(kSecond)[0].substr(0, 7));
  // Four lines have been written, numbered 1 to 4 across both files, and the function gives the
  // number the next one would get.
  EXPECT_EQ(5u, xllFlogitSeqNumber());
  shmdt(s);
}

TEST_F(FlightLog, AnEmptyNameOrAForeignSegmentWritesNothing) {
  xllFlogitSegment* s = tool();
  std::memcpy(s->eye, "XcSl", 4);
  s->on = 1;
  s->options = xllFLOGIT_NO_HELLO;
  s->countDown = 100;  // no time stamp in between
  // The log is switched on but the segment names no file yet, so this record is dropped and does
  // not turn up later in the first file.
  xllFlogit("lost");
  name(s, kFirst);
  xllFlogit("kept");  // the set-up is tried again
  ASSERT_EQ(1u, lines(kFirst).size());
  EXPECT_EQ("kept", text(lines(kFirst)[0]));
  xk::resetFlightLogForTest();
  std::memcpy(s->eye, "ABCD", 4);
  xllFlogit("foreign");
  EXPECT_EQ(1u, lines(kFirst).size());
  EXPECT_EQ(0u, xllFlogitSeqNumber());
  shmdt(s);
}

}  // namespace
