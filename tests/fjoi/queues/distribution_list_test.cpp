// Distribution lists and put-message options against a running queue manager: one open and
// one put for all members, each member's own result and identifiers.
#include "fjo_test_support.h"
#include "fjoc_fixture.h"
#include "xkm.h"

namespace fjoctest {
namespace {

using xkishim::count;

// Drives a list that opens and puts once for all its member queues, with two local queues whose
// members a and b have joined the list before each fixture test. Data goes from the list and its
// put options into one call, and the results come back into the members. Tests therefore read two
// places: the shim's record of the last call for what was sent, and each member for its own codes
// and identifiers. The PutMessageOptions tests need no queue manager and work on the records
// directly, in the order allocate, write, read, free.
class DistributionListTest : public ClassLibraryTest {
 protected:
  // Only the list is given a connection here. A test that opens a or b on its own must first set
  // that member's connection reference.
  void SetUp() override {
    ClassLibraryTest::SetUp();
    define("local A.Q");
    define("local B.Q");
    list.setConnectionReference(&manager);
    for (FjoQueue* member : {&a, &b}) member->setDistributionListReference(&list);
  }
  // Members are destroyed in reverse order of declaration, so a and b go before the list they
  // refer to, and the list before its manager.
  FjoQueueManager manager;
  FjoDistributionList list;
  FjoQueue a{"A.Q"}, b{"B.Q"};
};

TEST_F(DistributionListTest, OpenSendsOneRecordPerMemberAndGivesEachItsResponse) {
  FjoQueue unknown("NO.SUCH.Q");
  unknown.setDistributionListReference(&list);
  // The open succeeds although one of three members fails. The list's result doesn't reveal such a
  // failure, so callers must look at each member.
  EXPECT_TRUE(list.open()) << list.reasonCode();
  EXPECT_EQ(1, count(xkishim::OPEN));
  EXPECT_EQ(3, xkishim::last().recsPresent);
  EXPECT_GE(xkishim::last().odVersion, 2);
  EXPECT_EQ(0, a.reasonCode());
  EXPECT_EQ(0, b.reasonCode());
  EXPECT_EQ(XKCC_FAILED, unknown.completionCode());
  EXPECT_EQ(XKRC_UNKNOWN_OBJECT_NAME, unknown.reasonCode());
  EXPECT_FALSE(a.isOpen()) << "the list's handle serves the members";
}

TEST_F(DistributionListTest, DefaultOptionsLoseInquireAndGainOutput) {
  fjotest::traceOn();
  ASSERT_TRUE(list.open());
  fjotest::traceOff();
  // Equality, not a bit test: the options kept in the list and those sent must both be output
  // alone, with inquire gone.
  EXPECT_EQ(XKOO_OUTPUT, list.openOptions());
  EXPECT_EQ(XKOO_OUTPUT, xkishim::last().openOptions);
  EXPECT_TRUE(fjotest::traceHolds(
      "FjoDistributionList::openInformationPrepare (warning): XKOO_INQUIRE suppressed"));
  EXPECT_TRUE(fjotest::traceHolds(
      "FjoDistributionList::openInformationPrepare (warning): XKOO_OUTPUT added"));
}

TEST_F(DistributionListTest, ListWithoutMembersFailsWith6126) {
  FjoDistributionList empty;
  // With a manager set, the lack of members is all that stands in the way, and the refusal comes
  // before any OPEN is sent.
  empty.setConnectionReference(&manager);
  EXPECT_FALSE(empty.open());
  EXPECT_EQ(XKRC_LIST_HAS_NO_MEMBERS, empty.reasonCode());
  EXPECT_EQ(0, count(xkishim::OPEN));
}

TEST_F(DistributionListTest, PutWithNewMessageIdsGivesEachMemberItsOwnId) {
  FjoMessage m;
  fill(m, "to all");
  FjoPutMessageOptions options;
  options.options().options |= 0x40;  // new message id
  // The list is still closed at this point, so the put has to open it first.
  ASSERT_TRUE(list.put(m, options)) << list.reasonCode();
  EXPECT_EQ(1, count(xkishim::PUT));
  EXPECT_EQ(2, xkishim::last().pmoVersion);
  EXPECT_EQ(2, xkishim::last().pmoRecsPresent);
  // The test selected no record field. The put adds this one because new message ids were asked
  // for and would otherwise have no place to come back in.
  EXPECT_EQ(XKPMRF_MSG_ID, xkishim::last().pmoRecordFields);
  EXPECT_EQ(0, a.reasonCode());
  EXPECT_EQ(0, b.reasonCode());
  // An id that was never assigned would compare equal to these 24 zero bytes.
  std::string zero(24, '\0');
  EXPECT_NE(zero, bytes(a.messageId()));
  EXPECT_NE(zero, bytes(b.messageId()));
  EXPECT_NE(bytes(a.messageId()), bytes(b.messageId()));
  EXPECT_EQ(0, options.options().recsPresent) << "the records are freed";
  // Each member's message carries the id its member was given.
  for (FjoQueue* member : {&a, &b}) {
    // A separate queue object reads the message, because opening the member itself would close the
    // list.
    FjoQueue reader(member->name().text());
    reader.setConnectionReference(&manager);
    FjoMessage got;
    ASSERT_TRUE(reader.get(got));
    EXPECT_EQ("to all", text(got));
    EXPECT_EQ(bytes(member->messageId()), bytes(got.messageId()));
  }
}

TEST_F(DistributionListTest, PutWithoutRecordFieldsStillSendsResponseRecords) {
  FjoQueue unknown("NO.SUCH.Q");
  unknown.setDistributionListReference(&list);
  FjoMessage m;
  fill(m, "x");
  // The result is left unchecked because one member is bound to fail; the members' own codes tell
  // the outcome.
  list.put(m);
  EXPECT_EQ(3, xkishim::last().pmoRecsPresent);
  // No field is selected, yet three records are announced: the response records alone carry each
  // member's codes.
  EXPECT_EQ(0, xkishim::last().pmoRecordFields);
  EXPECT_EQ(2, xkishim::last().pmoVersion);
  EXPECT_EQ(0, a.completionCode());
  EXPECT_EQ(XKCC_FAILED, unknown.completionCode());
  EXPECT_EQ(1u, messagesOn("A.Q").size());
  EXPECT_EQ(1u, messagesOn("B.Q").size());
}

TEST_F(DistributionListTest, QueueJoiningAnOpenListClosesIt) {
  ASSERT_TRUE(list.open());
  define("local C.Q");
  FjoQueue c("C.Q");
  // The open call announced two records, so a third member makes that open out of date. The list
  // closes, and its next open sends all three.
  c.setDistributionListReference(&list);
  EXPECT_FALSE(list.isOpen());
  ASSERT_TRUE(list.open());
  EXPECT_EQ(3, xkishim::last().recsPresent);
}

TEST_F(DistributionListTest, OpeningAMemberClosesItsOpenList) {
  ASSERT_TRUE(list.open());
  a.setConnectionReference(&manager);
  ASSERT_TRUE(a.open());
  EXPECT_FALSE(list.isOpen());
}

TEST_F(DistributionListTest, DestroyedListLeavesItsMembersDetached) {
  // Allocated separately so that the list can die before its member. A reference left in the
  // member would then point to freed storage.
  auto* other = new FjoDistributionList;
  FjoQueue member("A.Q");
  member.setDistributionListReference(other);
  delete other;
  EXPECT_EQ(nullptr, member.distributionListReference());
}

TEST(PutMessageOptions, SyncPointParticipationSetsOneOfTheTwoOptions) {
  FjoPutMessageOptions options;
  // Starting from 0x4 shows that each setting replaces the other: 0x4 becomes 0x2, then 0x4 again,
  // and never 0x6.
  options.options().options = 0x4;
  options.setSyncPointParticipation(1);
  EXPECT_EQ(0x2, options.options().options);
  EXPECT_TRUE(options.syncPointParticipation());
  options.setSyncPointParticipation(0);
  EXPECT_EQ(0x4, options.options().options);
  EXPECT_EQ(1, options.options().version);
  EXPECT_EQ(-1, options.options().timeout);
}

TEST(PutMessageOptions, NewIdsAskForTheirRecordFields) {
  FjoMessage m;
  FjoPutMessageOptions options;
  options.options().options = 0x40 | 0x80;
  // Each of the three sources brings its own field: the two new-id options the message and
  // correlation ids, this flag the group id.
  m.descriptor().messageFlags = 0x8;  // a message in a group
  ensureNewIdsReturned(m, options);
  EXPECT_EQ(XKPMRF_MSG_ID | XKPMRF_CORREL_ID | XKPMRF_GROUP_ID, options.options().putMsgRecordFields);
}

TEST(PutMessageOptions, RecordsCarryTheSelectedFieldsInOrder) {
  FjoPutMessageOptions options;
  options.options().putMsgRecordFields = XKPMRF_CORREL_ID | XKPMRF_FEEDBACK;
  ASSERT_TRUE(options.allocateRecords(2, 1));
  FjoQueue source;
  unsigned char correl[24] = {7, 7, 7};
  source.setCorrelationId(correl);
  source.setFeedback(259);
  // Records count from 1. One record is 24 bytes of correlation id and 4 of feedback, so record 2
  // starts at byte 28 and its feedback at byte 52.
  options.writeRecord(2, source);
  options.writeRecord(3, source);  // past the records: nothing
  const auto* record = static_cast<const unsigned char*>(options.options().putMsgRecPtr) + 28;
  EXPECT_EQ(0, std::memcmp(record, correl, 24));
  int32_t feedback = 0;
  std::memcpy(&feedback, record + 24, 4);
  EXPECT_EQ(259, feedback);
  FjoQueue target;
  options.readRecord(2, target);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(correl), 24), bytes(target.correlationId()));
  EXPECT_EQ(0, target.feedback()) << "feedback is not read back";
  FjoPutMessageOptions copy(options);
  // A copy that shared the pointer could free the records twice or use them after the owner had
  // freed them.
  EXPECT_EQ(nullptr, copy.options().putMsgRecPtr) << "records stay with their owner";
  options.freeRecords();
  EXPECT_EQ(0, options.options().recsPresent);
}

TEST(PutMessageOptions, RecordsBeyond32BitsOrWithoutStorageFailWith2071) {
  FjoPutMessageOptions options;
  options.options().putMsgRecordFields = XKPMRF_ACCOUNTING_TOKEN;
  // Number 0 refuses nothing, so this hook only counts. The failure below has to come from the
  // size check, before any allocation.
  fjotest::FailingAllocations none(0);
  EXPECT_FALSE(options.allocateRecords(0x7FFFFFFF, 1));
  EXPECT_EQ(XKRC_STORAGE_NOT_AVAILABLE, options.reasonCode());
  EXPECT_EQ(0, none.seen()) << "nothing allocated";
  {
    // The first allocation succeeds and the second is refused, so the records already obtained
    // must be given up again and the count returned to 0.
    fjotest::FailingAllocations second(2);  // the response records
    EXPECT_FALSE(options.allocateRecords(3, 1));
    EXPECT_EQ(nullptr, options.options().putMsgRecPtr);
    EXPECT_EQ(0, options.options().recsPresent);
  }
  // The queue has an allocateRecords of its own, which must report the same reason.
  FjoQueue list;
  fjotest::FailingAllocations first(1);
  EXPECT_FALSE(list.allocateRecords(2, 1));
  EXPECT_EQ(XKRC_STORAGE_NOT_AVAILABLE, list.reasonCode());
}

}  // namespace
}  // namespace fjoctest
