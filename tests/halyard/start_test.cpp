// Start and end of the services layer: once per process and prefix, the wrappers' own start,
// and nothing written after the end.
#include <dirent.h>

#include <string>

#include "services_fixture.h"

namespace wzntest {
namespace {

using StartTest = ServicesTest;

size_t filesIn(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST_F(StartTest, SecondStartWithTheSamePrefixKeepsTheBlockAndFile) {
  startTracing();
  pjt::ControlBlock* first = pjt::control();
  const std::string before = readFile(traceFile());
  // A repeated start reports success but must not add even one byte to the trace.
  EXPECT_EQ(InitCommonServices("WZN"), 0);
  EXPECT_EQ(pjt::control(), first);
  EXPECT_EQ(readFile(traceFile()), before);
  EXPECT_EQ(filesIn(dir_), 1u);
}

TEST_F(StartTest, AnotherPrefixBuildsANewBlockAndFile) {
  startTracing();
  pjt::ControlBlock* first = pjt::control();
  // The trace variable's name is built from the prefix, so WZN_TRACE, still set here, does not
  // switch tracing on for ABCD.
  EXPECT_EQ(InitCommonServices("ABCD"), 0);
  EXPECT_NE(pjt::control(), first);
  EXPECT_STREQ(pjt::control()->namePrefix, "ABCD");
  EXPECT_EQ(filesIn(dir_), 1u);  // ABCD_TRACE is not set
}

TEST_F(StartTest, FirstWrapperCallStartsWithTheGatewayPrefix) {
  setenv("WZN_TRACE", "", 1);
  setenv("WZN_PATH", dir_.c_str(), 1);
  // Only the environment is prepared, so the block can come from nowhere but the wrapper call
  // below. The end run after each case is what makes this null.
  ASSERT_EQ(pjt::control(), nullptr);
  wznxtr_entry("Front::first");
  ASSERT_NE(pjt::control(), nullptr);
  EXPECT_STREQ(pjt::control()->prefix, "WZN");
  EXPECT_NE(traceAfterStart().find("   -->Front::first\n"), std::string::npos);
  wznxtr_exit("Front::first", 0);
}

TEST_F(StartTest, AfterTheEndTheWrappersWriteNothing) {
  startTracing();
  // The wrappers' own start is run as well, so the calls after the end come from wrappers that
  // have already started once, unlike the first call in the case above.
  wzn_InitCommonServices("WZN");
  ASSERT_EQ(pjtTermCommonServices(), 0);
  EXPECT_EQ(pjt::control(), nullptr);
  const std::string after = readFile(traceFile());
  wznxtr_entry("Late::call");
  wznxtr_text("late");
  wznxtr_exit("Late::call", 0);
  EXPECT_EQ(pjt::control(), nullptr);
  EXPECT_EQ(readFile(traceFile()), after);
  EXPECT_EQ(pjtTermCommonServices(), 0);
}

TEST(TimeServices, DateTimeKindsAndSleepRounding) {
  char date[32], time[32];
  EXPECT_EQ(pjtQueryDateTime2(1, date, time, sizeof date, sizeof time), 0);
  EXPECT_EQ(strlen(time), 8u);
  EXPECT_EQ(date[strlen(date) - 1], ' ');
  EXPECT_EQ(pjtQueryDateTime2(2, date, time, sizeof date, sizeof time), 0);
  // Kind 3 is refused with one code. The next call fails with another, because 5 bytes cannot hold
  // the eight characters of a time.
  EXPECT_EQ(pjtQueryDateTime2(3, date, time, sizeof date, sizeof time), 0x20806081);
  EXPECT_EQ(pjtQueryDateTime2(1, date, time, sizeof date, 5), 0x20806082);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pjtSleep(0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_LT(b.tv_sec - a.tv_sec, 1);
  pjtSleep(1);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // An argument of 1 has to wait about a whole second. The bound leaves a hundredth of a second
  // for clock differences.
  EXPECT_GE(double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9, 0.99);
}

}  // namespace
}  // namespace wzntest
