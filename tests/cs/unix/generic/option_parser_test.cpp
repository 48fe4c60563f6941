// The option parser of the command programs: getopt's results in the exported globals, and no
// message of its own for a bad option.
#include "option_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(OptionParser, CopiesTheParserStateAfterEachOption) {
  char prog[] = "prog", a[] = "-a", b[] = "-b", value[] = "value", z[] = "-z", rest[] = "rest";
  char* argv[] = {prog, a, b, value, z, rest, nullptr};
  const int argc = 6;
  optind = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ('a', xugGetOpt(argc, argv, "ab:"));
  EXPECT_EQ(2, xugoptind);
  EXPECT_EQ('b', xugGetOpt(argc, argv, "ab:"));
  EXPECT_EQ(4, xugoptind);
  EXPECT_STREQ("value", xugoptarg);
  EXPECT_EQ('?', xugGetOpt2(argc, argv, "ab:"));
  EXPECT_EQ('z', xugoptopt);
  EXPECT_EQ(-1, xugGetOpt(argc, argv, "ab:"));
  EXPECT_EQ(5, xugoptind);
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "the parser prints nothing itself";
}

}  // namespace
