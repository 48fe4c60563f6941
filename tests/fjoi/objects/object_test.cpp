// The object base against a running queue manager: implicit open and reopen, attribute
// inquiries and sets, names, and the trace records of the calls.
#include <cstring>

#include "fjo_test_support.h"
#include "fjoc_fixture.h"
#include "xkm.h"

namespace fjoctest {
namespace {

using xkishim::count;

class ObjectTest : public ClassLibraryTest {
 protected:
  void SetUp() override {
    ClassLibraryTest::SetUp();
    define("local Q1 MAX_Q_DEPTH=77");
  }
  FjoQueueManager manager;
};

TEST_F(ObjectTest, InquireOnClosedObjectWithoutImplicitOpenFailsWith6125) {
  FjoObject::setBehavior(0);
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  long depth = 5;
  EXPECT_FALSE(q.inquire(XKIA_MAX_Q_DEPTH, depth));
  EXPECT_EQ(-2, depth);
  EXPECT_EQ(XKRC_OBJECT_CLOSED, q.reasonCode());
  EXPECT_EQ(0, count(xkishim::INQ));
}

TEST_F(ObjectTest, InquireOnOutputOnlyObjectWithoutImplicitOpenFailsWith6127) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.setOpenOptions(XKOO_OUTPUT));
  ASSERT_TRUE(q.open());
  FjoObject::setBehavior(0);
  long depth = 5;
  EXPECT_FALSE(q.inquire(XKIA_MAX_Q_DEPTH, depth));
  EXPECT_EQ(-2, depth);
  EXPECT_EQ(XKRC_OPEN_OPTIONS_CONFLICT, q.reasonCode());
}

TEST_F(ObjectTest, InquireOnOutputOnlyQueueReopensWithOutputAndInquire) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.setOpenOptions(XKOO_OUTPUT));
  ASSERT_TRUE(q.open());
  xkishim::reset();
  EXPECT_EQ(77, q.maximumDepth());
  EXPECT_EQ(XKOO_OUTPUT | XKOO_INQUIRE, q.openOptions());
  EXPECT_EQ(XKOO_OUTPUT | XKOO_INQUIRE, xkishim::last().openOptions);
  EXPECT_TRUE(q.isOpen());
}

}  // namespace
}  // namespace fjoctest
