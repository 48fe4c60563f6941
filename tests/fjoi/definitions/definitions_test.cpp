// Namelists and process definitions against a running queue manager.
#include "fjo_test_support.h"
#include "fjoc_fixture.h"
#include "xkm.h"

namespace fjoctest {
namespace {

using xkishim::count;

class DefinitionsTest : public ClassLibraryTest {
 protected:
  // The base SetUp comes first because define needs QM1. A define that fails returns only from its
  // own helper, but the fatal failure keeps the test body from running.
  void SetUp() override {
    ClassLibraryTest::SetUp();
    define("namelist NL NAMES=ALPHA,BETA,GAMMA");
    define("namelist EMPTY.NL");
    define("process PROC APPL_ID=/bin/true APPL_TYPE=6 USER_DATA=data");
  }
  // Namelists and processes are handed this object's address, so it has to outlive them; as a
  // fixture member it outlives the locals of a test body.
  FjoQueueManager manager;
};

TEST_F(DefinitionsTest, NamesAreInquiredOnceAndKept) {
  FjoNamelist names("NL");
  names.setConnectionReference(&manager);
  EXPECT_STREQ("BETA", names.namelistName(1).text());
  EXPECT_STREQ("GAMMA", names.namelistName(2).text());
  EXPECT_EQ(2, count(xkishim::INQ)) << "the count, then the names";
  EXPECT_EQ(3, names.nameCount());
  EXPECT_EQ(2, count(xkishim::INQ));
  FjoString name;
  EXPECT_FALSE(names.namelistName(3, name));
  EXPECT_EQ(XKRC_INDEX_NOT_PRESENT, names.reasonCode());
}

TEST_F(DefinitionsTest, IndexErrorsOfTheEmptyNamelist) {
  FjoNamelist empty("EMPTY.NL");
  empty.setConnectionReference(&manager);
  FjoString name;
  EXPECT_FALSE(empty.namelistName(-1, name));
  EXPECT_EQ(XKRC_INDEX_ERROR, empty.reasonCode());
  // This check has to stand before the lookup of index 0, which passes the sign test and needs the
  // count from the queue manager.
  EXPECT_EQ(0, xkishim::total()) << "no inquiry for a negative index";
  EXPECT_FALSE(empty.namelistName(0, name));
  EXPECT_EQ(XKRC_INDEX_NOT_PRESENT, empty.reasonCode());
}

TEST_F(DefinitionsTest, AssignedNamelistHasItsOwnCopyOfTheNames) {
  FjoNamelist names("NL");
  names.setConnectionReference(&manager);
  ASSERT_STREQ("ALPHA", names.namelistName(0).text());
  FjoNamelist copy;
  copy = names;
  // Resetting after the assignment charges any later call to the copy. The inner namelist is
  // destroyed before GAMMA is read, so storage shared between the objects would show up here.
  xkishim::reset();
  {
    FjoNamelist gone(names);
  }
  EXPECT_STREQ("GAMMA", copy.namelistName(2).text());
  EXPECT_EQ(0, xkishim::total());
}

// Counts the stand-in cannot hold, answered in its place: their names would not fit 32 bits.
class UnusableNameCount : public DefinitionsTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(UnusableNameCount, FailsWithoutAllocating) {
  FjoNamelist names("NL");
  names.setConnectionReference(&manager);
  xkishim::answerNextInquiry(19, GetParam());
  // A hook set to fail at 0 refuses nothing, because the count is already 1 at its first
  // comparison; it only counts.
  fjotest::FailingAllocations counting(0);
  FjoString name;
  EXPECT_FALSE(names.namelistName(0, name));
  EXPECT_EQ(XKRC_STORAGE_NOT_AVAILABLE, names.reasonCode());
  EXPECT_EQ(0, counting.seen());
  EXPECT_EQ(1, count(xkishim::INQ)) << "no names inquiry";
}

// With 48-byte names, 89478486 * 48 is 4294967328, or 2^32 + 32, which would wrap to a
// harmless-looking 32 bytes. One name fewer would still fit.
INSTANTIATE_TEST_SUITE_P(Counts, UnusableNameCount, ::testing::Values(-5, 0x7FFFFFFF, 89478486));

TEST_F(DefinitionsTest, ProcessAttributes) {
  FjoProcess process("PROC");
  process.setConnectionReference(&manager);
  EXPECT_STREQ("/bin/true", process.applicationId().text());
  EXPECT_EQ(XKAT_UNIX, process.applicationType());
  EXPECT_STREQ("data", process.userData().text());
  EXPECT_STREQ("", process.environmentData().text());
  EXPECT_STREQ("PROC", process.name().text());
}

TEST_F(DefinitionsTest, ApplicationTypeOfProcessThatCannotBeOpenedIsMinus2) {
  FjoProcess process("NO.SUCH.PROC");
  process.setConnectionReference(&manager);
  // The getter returns a plain number, so failure shows as -2 and the cause has to be taken from
  // the reason code.
  EXPECT_EQ(-2, process.applicationType());
  EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, process.reasonCode());
  EXPECT_STREQ("", process.description().text());
}

}  // namespace
}  // namespace fjoctest
