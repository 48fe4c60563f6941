// The object base against a running queue manager: implicit open and reopen, attribute
// inquiries and sets, names, and the trace records of the calls.
#include <cstring>

#include "fjo_test_support.h"
#include "fjoc_fixture.h"
#include "xkm.h"

namespace fjoctest {
namespace {

using xkishim::count;

// Checks how an object opens itself for what an operation needs, using a queue tied to the
// fixture's manager. The manager is not connected during set-up, so the first operation that needs
// it makes the connection. When an open object lacks an option, the library closes it and opens it
// again with the old and new options joined, provided that implicit open is on. The last call and
// the call counts from xkishim show what was really sent, and the depth of 77 is a value easy to
// recognise.
class ObjectTest : public ClassLibraryTest {
 protected:
  void SetUp() override {
    ClassLibraryTest::SetUp();
    define("local Q1 MAX_Q_DEPTH=77");
  }
  FjoQueueManager manager;
};

TEST_F(ObjectTest, InquireOnClosedObjectWithoutImplicitOpenFailsWith6125) {
  // Behaviour 0 turns implicit open off. The inquiry then fails before any inquire call and
  // overwrites the caller's 5 with -2, so the old value cannot pass for a result.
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
  // Turned off only after the open. The object is open but not for inquiry, so the reason is an
  // options conflict and not a closed object.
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
  // An attribute getter needs the inquire option, so it reopens the queue and adds that option to
  // output instead of replacing it.
  EXPECT_EQ(77, q.maximumDepth());
  EXPECT_EQ(XKOO_OUTPUT | XKOO_INQUIRE, q.openOptions());
  EXPECT_EQ(XKOO_OUTPUT | XKOO_INQUIRE, xkishim::last().openOptions);
  EXPECT_TRUE(q.isOpen());
}

TEST_F(ObjectTest, OpenForSetAllContextOnInputQueueAddsOutputAndReopens) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.setOpenOptions(XKOO_INPUT_SHARED | XKOO_INQUIRE));
  ASSERT_TRUE(q.open());
  xkishim::reset();
  ASSERT_TRUE(q.openFor(XKOO_SET_ALL_CONTEXT));
  // Setting context applies to puts, so output is added although the caller did not ask for it.
  // The input and inquire options survive the one close and one open.
  long want = XKOO_INPUT_SHARED | XKOO_INQUIRE | XKOO_OUTPUT | XKOO_SET_ALL_CONTEXT;
  EXPECT_EQ(want, q.openOptions());
  EXPECT_EQ(want, xkishim::last().openOptions);
  EXPECT_EQ(1, count(xkishim::OPEN));
  EXPECT_EQ(1, count(xkishim::CLOSE));
}

TEST_F(ObjectTest, OpenForPassIdentityOnSetAllContextQueueNeedsNoReopen) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.setOpenOptions(XKOO_OUTPUT | XKOO_SET_ALL_CONTEXT));
  ASSERT_TRUE(q.open());
  xkishim::reset();
  // The right to set all context covers passing identity context, so the present options suffice
  // and no call is made.
  EXPECT_TRUE(q.openFor(XKOO_PASS_IDENTITY_CONTEXT));
  EXPECT_EQ(0, xkishim::total());
}

TEST_F(ObjectTest, QueueManagerObjectOpensByEmptyNameAndKeepsItsName) {
  FjoQueueManager named("QM1");
  ASSERT_TRUE(named.open());
  // The descriptor carries 48 NULs in place of QM1, while the object itself still answers with its
  // own name.
  EXPECT_EQ(std::string(48, '\0'), xkishim::last().objectName);
  EXPECT_EQ(1, xkishim::last().odVersion) << "no resolved names, no records";
  EXPECT_STREQ("QM1", named.name().text());
}

TEST_F(ObjectTest, SetNameOfOpenObjectIsRefused) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.open());
  EXPECT_FALSE(q.setName("Q2"));
  EXPECT_EQ(XKRC_ATTRIBUTE_LOCKED, q.reasonCode());
  EXPECT_STREQ("Q1", q.name().text());
  // The open options and the alternate user id are locked in the same way as the name: they take
  // effect at the open, so they can change only while the object is closed.
  EXPECT_FALSE(q.setOpenOptions(XKOO_OUTPUT));
  EXPECT_FALSE(q.setAlternateUserId("someone"));
  EXPECT_EQ(XKRC_ATTRIBUTE_LOCKED, q.reasonCode());
}

TEST_F(ObjectTest, FailedOpenOfUnknownObjectWritesItsTraceText) {
  fjotest::traceOn();
  FjoQueue q("NO.SUCH.Q");
  q.setConnectionReference(&manager);
  EXPECT_FALSE(q.open());
  fjotest::traceOff();
  EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, q.reasonCode());
  EXPECT_TRUE(fjotest::traceHolds(
      "FjoObject::open (error): reason code 2085 on XKOPEN for NO.SUCH.Q, unknown object\n"));
}

TEST_F(ObjectTest, OpenWithoutQueueManagerFailsWith6109) {
  FjoQueue q("Q1");
  EXPECT_FALSE(q.open());
  EXPECT_EQ(XKRC_NO_CONNECTION_REFERENCE, q.reasonCode());
  // Both ways of opening check for a manager first, so no call is made at all.
  EXPECT_FALSE(q.openFor(XKOO_OUTPUT));
  EXPECT_EQ(XKRC_NO_CONNECTION_REFERENCE, q.reasonCode());
  EXPECT_EQ(0, xkishim::total());
}

TEST_F(ObjectTest, SetOfValueBeyond32BitsIsRefusedWithoutCall) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  // The low 32 bits of this value are all zero. Cut to the width of the attribute it would be sent
  // as 0, a different request, so it is refused before the object is even opened.
  EXPECT_FALSE(q.setInhibitPut(long(1) << 32));
  EXPECT_EQ(XKRC_INT_ATTRS_ARRAY_ERROR, q.reasonCode());
  EXPECT_EQ(0, xkishim::total());
  ASSERT_TRUE(q.setInhibitPut(XKQA_PUT_INHIBITED));
  // The set opened the queue for inquiry as well, so the getter below finds the option it needs.
  EXPECT_EQ(XKOO_INQUIRE | XKOO_SET, q.openOptions());
  EXPECT_EQ(XKQA_PUT_INHIBITED, q.inhibitPut());
}

TEST_F(ObjectTest, TextAttributesComeWithoutTrailingBlanks) {
  define("local TRIG.Q TRIGGER_DATA=start PROCESS_NAME=PROC");
  FjoQueue q("TRIG.Q");
  q.setConnectionReference(&manager);
  // Character attributes have a fixed width and are padded with blanks, which the getters strip.
  EXPECT_STREQ("start", q.triggerData().text());
  EXPECT_STREQ("PROC", q.processName().text());
  ASSERT_TRUE(q.setTriggerData("other"));
  EXPECT_STREQ("other", q.triggerData().text());
  EXPECT_EQ(XKQT_LOCAL, q.queueType());
}

TEST_F(ObjectTest, AlternateSecurityIdOfWrongLengthIsRefused) {
  FjoQueue q("Q1");
  unsigned char id[40] = {1, 2, 3};
  // The id must have exactly 40 bytes; 39 are refused, not padded.
  EXPECT_FALSE(q.setAlternateSecurityId(FjoBinary(id, 39)));
  EXPECT_EQ(XKRC_BINARY_DATA_LENGTH_ERROR, q.reasonCode());
  ASSERT_TRUE(q.setAlternateSecurityId(FjoBinary(id, 40)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 40), bytes(q.alternateSecurityId()));
  // A security id makes the open send a version-3 descriptor.
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.open());
  EXPECT_EQ(3, xkishim::last().odVersion);
}

// Each traced operation writes its entry record and its exit record with the object's reason.
TEST_F(ObjectTest, TracedOperationsWriteEntryAndExitWithTheReason) {
  fjotest::traceOn();
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  long depth = 0;
  FjoObject::setBehavior(0);
  // The same inquiry runs twice. The first finds the object closed and leaves that reason in its
  // exit record; the second, with implicit open on, brings the open and the connect into the
  // trace.
  q.inquire(XKIA_CURRENT_Q_DEPTH, depth);
  FjoObject::setBehavior(FjoObject::kImplicitOpen);
  q.inquire(XKIA_CURRENT_Q_DEPTH, depth);
  q.close();
  fjotest::traceOff();
  EXPECT_TRUE(traceHasEntry(24));
  EXPECT_TRUE(traceHasExit(24, XKRC_OBJECT_CLOSED));
  EXPECT_TRUE(traceHasEntry(26));
  EXPECT_TRUE(traceHasEntry(25));
  EXPECT_TRUE(traceHasExit(25, 0));
  EXPECT_TRUE(traceHasExit(22, 0));
  EXPECT_TRUE(traceHasEntry(16)) << "the implicit connect";
}

TEST_F(ObjectTest, CopiedObjectStartsClosedOnTheSameQueueManager) {
  FjoQueue q("Q1");
  q.setConnectionReference(&manager);
  ASSERT_TRUE(q.open());
  // The copy takes over the name and the manager reference but not the open state, so its first
  // inquiry opens it separately.
  FjoQueue copy(q);
  EXPECT_FALSE(copy.isOpen());
  EXPECT_EQ(&manager, copy.connectionReference());
  EXPECT_STREQ("Q1", copy.name().text());
  EXPECT_EQ(77, copy.maximumDepth());
}

TEST_F(ObjectTest, ObjectsOfADestroyedQueueManagerAreClosedAndDetached) {
  FjoQueue q("Q1");
  {
    // The inner scope destroys the manager while the queue still lives. The manager has to close
    // its objects and clear their references, or the queue would keep a pointer to a dead object.
    FjoQueueManager local;
    q.setConnectionReference(&local);
    ASSERT_TRUE(q.open());
  }
  EXPECT_FALSE(q.isOpen());
  EXPECT_EQ(nullptr, q.connectionReference());
}

}  // namespace
}  // namespace fjoctest
