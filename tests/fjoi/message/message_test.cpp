// The buffer, the tracker and the message that joins them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "defaults.h"
#include "fjo_test_support.h"

namespace {

// Exercises a message as one object made of a buffer with a data offset, a tracker for identity
// fields, and the descriptor that stores those fields. Writes and reads work at the offset and
// move it on, and both parts report through the same codes. Get options are tested alongside,
// since they too start from defaults built once and from a static supported version. Growth here
// takes 10 bytes for the first write; the eleventh byte then doubles that to 20.
TEST(Cache, AutomaticBufferGrowsToTheWriteThenDoubles) {
  FjoMessage m;
  ASSERT_TRUE(m.write(10, "0123456789"));
  EXPECT_EQ(m.bufferSize(), 10u);
  ASSERT_TRUE(m.write(1, "x"));
  EXPECT_EQ(m.bufferSize(), 20u);
  EXPECT_EQ(m.messageLength(), 11u);
}

TEST(Cache, LentBufferRefusesAWriteItCannotHold) {
  char lent[16];
  FjoMessage m;
  ASSERT_TRUE(m.useEmptyBuffer(lent, sizeof lent));
  ASSERT_TRUE(m.write(10, "0123456789"));
  // Ten bytes plus 7 pass the 16 that were lent, and the write is refused whole: the length stays
  // 10, so 6 more still fit exactly.
  EXPECT_FALSE(m.write(7, "abcdefg"));
  EXPECT_EQ(m.reasonCode(), XKRC_INSUFFICIENT_BUFFER);
  EXPECT_EQ(m.messageLength(), 10u);
  EXPECT_TRUE(m.write(6, "abcdef"));
  EXPECT_EQ(std::string(lent, 16), "0123456789abcdef");
  EXPECT_FALSE(m.resizeBuffer(32));
  EXPECT_EQ(m.reasonCode(), XKRC_BUFFER_NOT_AUTOMATIC);
  // A null pointer with length 0 gives up the lent buffer and returns to an automatic one; with
  // any other length it is an error.
  EXPECT_TRUE(m.useEmptyBuffer(nullptr, 0));
  EXPECT_TRUE(m.isAutomatic());
  EXPECT_FALSE(m.useEmptyBuffer(nullptr, 4));
  EXPECT_EQ(m.reasonCode(), XKRC_NULL_POINTER);
}

TEST(Cache, DataOffsetBeyondTheMessageExtendsItOrFailsAndChangesNothing) {
  FjoMessage m;
  ASSERT_TRUE(m.resizeBuffer(32));
  ASSERT_TRUE(m.write(10, "0123456789"));
  // The buffer already has 32 bytes, so an offset of 20 can be met by extending the message from
  // 10 to 20.
  EXPECT_TRUE(m.setDataOffset(20));
  EXPECT_EQ(m.messageLength(), 20u);
  char lent[8];
  FjoMessage small;
  // The buffer is lent as 4 bytes that are all message already. It cannot grow, so offset 9 is out
  // of reach.
  ASSERT_TRUE(small.useFullBuffer(lent, 4));
  ASSERT_TRUE(small.setDataOffset(2));
  EXPECT_FALSE(small.setDataOffset(9));
  EXPECT_EQ(small.dataOffset(), 2u);
  EXPECT_EQ(small.messageLength(), 4u);
}

TEST(Cache, ShrinkingTruncatesWithAWarningAndReadsNeedTheirBytes) {
  FjoMessage m;
  ASSERT_TRUE(m.write(10, "0123456789"));
  // Shrinking below the content succeeds; the loss of six bytes shows in the warning alone.
  EXPECT_TRUE(m.resizeBuffer(4));
  EXPECT_EQ(m.completionCode(), XKCC_WARNING);
  EXPECT_EQ(m.reasonCode(), XKRC_DATA_TRUNCATED);
  EXPECT_EQ(m.messageLength(), 4u);
  m.setDataOffset(1);
  char into[8];
  char* p = into;
  // From offset 1 only 3 of the 4 bytes remain. A read of 5 takes nothing and leaves the offset,
  // so the read of 3 afterwards starts at the same place.
  EXPECT_FALSE(m.read(5, p));
  EXPECT_EQ(m.reasonCode(), XKRC_INSUFFICIENT_DATA);
  EXPECT_EQ(m.dataOffset(), 1u);
  EXPECT_TRUE(m.read(3, p));
  EXPECT_EQ(std::string(into, 3), "123");
  p = nullptr;
  m.setDataOffset(0);
  EXPECT_FALSE(m.read(1, p));
  EXPECT_EQ(m.reasonCode(), XKRC_NULL_POINTER);
}

TEST(Cache, TheWrongNamesOfMoreBytesAreMended) {
  char lent[4];
  FjoMessage m;
  m.useEmptyBuffer(lent, 4);
  fjotest::traceOn();
  EXPECT_FALSE(m.write(5, "abcde"));
  FjoMessage big;
  big.write(1, "a");
  // The offset of 1 matters: added to 0xFFFFFFFF in 32 bits it would wrap to 0 and look like a
  // request that already fits.
  big.setDataOffset(1);
  EXPECT_FALSE(big.moreBytes(0xFFFFFFFFu));
  EXPECT_EQ(big.reasonCode(), XKRC_STORAGE_NOT_AVAILABLE);
  fjotest::traceOff();
  EXPECT_TRUE(fjotest::traceHolds("FjoCache::moreBytes (error): insufficient buffer"));
  EXPECT_TRUE(fjotest::traceHolds("FjoCache::moreBytes (error): storage not available"));
  EXPECT_FALSE(fjotest::traceHolds("FjaCache"));
  EXPECT_FALSE(fjotest::traceHolds("FjoBinary::moreBytes"));
}

TEST(Tracker, BinarySettersTakeTheFieldLengthOrEmpty) {
  FjoMessageTracker t;
  EXPECT_EQ(t.correlationId().dataLength(), 0u) << "unset";
  EXPECT_FALSE(t.setCorrelationId(FjoBinary("12345678901234567890", 20)));
  EXPECT_EQ(t.reasonCode(), XKRC_BINARY_DATA_LENGTH_ERROR);
  EXPECT_EQ(t.correlationId().dataLength(), 0u) << "still unset";
  // An empty array is a valid value and differs from an unset one: it stores 24 zero bytes, where
  // unset reads back with length 0. Other lengths must match the field exactly, and a refused one
  // leaves the field unset.
  EXPECT_TRUE(t.setCorrelationId(FjoBinary()));
  EXPECT_EQ(t.correlationId().dataLength(), 24u);
  EXPECT_TRUE(t.correlationId().isNull());
  // Only the low 32 bits are kept; here they are all ones, which reads back as -1.
  EXPECT_TRUE(t.setFeedback(0x1FFFFFFFFL));
  EXPECT_EQ(t.feedback(), -1);
  FjoMessageTracker copy(t);
  EXPECT_EQ(copy.messageId().dataLength(), 24u) << "unset values arrive as zero bytes";
}

TEST(Message, NewMessageHasTheDefaultDescriptor) {
  FjoMessage m;
  const XKMD& d = m.descriptor();
  EXPECT_EQ(std::string(d.eyeCatcher, 4), "MD  ");
  EXPECT_EQ(d.version, 2);
  EXPECT_EQ(d.messageType, 8);
  EXPECT_EQ(d.expiry, -1);
  EXPECT_EQ(d.encoding, 546);
  EXPECT_EQ(d.priority, -1);
  EXPECT_EQ(d.persistence, 2);
  EXPECT_EQ(d.messageSequenceNumber, 1);
  EXPECT_EQ(d.originalLength, -1);
  EXPECT_FALSE(m.formatIs("XKSTR   "));
  EXPECT_TRUE(m.formatIs("        "));
  EXPECT_FALSE(m.formatIs(nullptr));
}

TEST(Message, BuiltAfterVersionOneIsSupportedHasVersionOne) {
  FjoMessage before;
  // The setting is static and is read when a message is built, so the one made before it keeps
  // version 2.
  FjoMessage::setVersionSupported(1);
  FjoMessage after;
  EXPECT_EQ(before.descriptor().version, 2);
  EXPECT_EQ(after.descriptor().version, 1);
}

TEST(Message, ACodeSetThroughTheCachePartIsReadThroughTheTrackerPart) {
  FjoMessage m;
  char p[4];
  char* into = p;
  EXPECT_FALSE(m.read(4, into));
  FjoMessageTracker& tracker = m;
  FjoCache& cache = m;
  EXPECT_EQ(tracker.reasonCode(), XKRC_INSUFFICIENT_DATA);
  // Both parts must reach one FjoError base. With a separate base in each, a failed read would
  // leave the tracker's code untouched.
  EXPECT_EQ(&static_cast<FjoError&>(tracker), &static_cast<FjoError&>(cache));
  EXPECT_FALSE(tracker.setGroupId(FjoBinary("x", 1)));
  EXPECT_EQ(cache.reasonCode(), XKRC_BINARY_DATA_LENGTH_ERROR);
}

TEST(Message, TrackerAddressesTheDescriptorAndCopiesAddressTheirOwn) {
  FjoMessage m;
  unsigned char id[24];
  std::memset(id, 0xAB, sizeof id);
  m.setMessageId(id);
  m.setFeedback(265);
  EXPECT_EQ(std::memcmp(m.descriptor().messageId, id, 24), 0);
  EXPECT_EQ(m.descriptor().feedback, 265);
  ASSERT_TRUE(m.write(3, "abc"));
  // A copy's tracker part must address the copy's own descriptor. If it kept the original's
  // address, setting the id of the copy below would overwrite the id in m.
  FjoMessage copy(m);
  FjoMessage assigned;
  assigned = m;
  for (FjoMessage* c : {&copy, &assigned}) {
    EXPECT_EQ(fjotest::contents(*c), "abc");
    EXPECT_NE(c->bufferPointer(), m.bufferPointer());
    unsigned char other[24] = {1};
    c->setMessageId(other);
    EXPECT_EQ(c->descriptor().messageId[0], 1);
    EXPECT_EQ(m.descriptor().messageId[0], 0xAB) << "the original keeps its id";
    EXPECT_EQ(c->feedback(), 265);
  }
}

TEST(Message, TextFieldsArePaddedAndReadWithoutTrailingBlanks) {
  FjoMessage m;
  m.setReplyToQueueName("REPLY.Q");
  m.setFormat("XKSTR");
  EXPECT_STREQ(m.replyToQueueName().text(), "REPLY.Q");
  EXPECT_STREQ(m.format().text(), "XKSTR   ");
  // The queue name is padded with NULs and the format with blanks. Reading the format keeps its
  // blanks up to 8 characters, while the name comes back bare.
  EXPECT_EQ(m.descriptor().replyToQueueName[7], '\0');
  // Filled directly with blanks, to show that the getter strips them as well as NULs.
  std::memcpy(m.descriptor().userId, "user        ", 12);
  EXPECT_STREQ(m.userId().text(), "user");
  // The setter fills the field through the static string copy. The truncation warning therefore
  // lands in the thread's copy codes and not in the message.
  m.setPutApplicationName("a-name-longer-than-twenty-eight-characters");
  EXPECT_EQ(FjoString::copyReasonCode(), XKRC_DATA_TRUNCATED);
  EXPECT_EQ(m.reasonCode(), 0) << "setters leave the message's codes";
}

TEST(Message, RacingFirstConstructionsBuildEachDefaultOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([] {
      FjoMessage m;
      FjoGetMessageOptions g2;
      FjoGetMessageOptions3 g3;
    });
  for (auto& t : threads) t.join();
  // The defaults are built on first use and counted for the whole process. A count above 1 would
  // mean that two threads both found them missing and built them.
  EXPECT_EQ(fjo::defaultBuilds().descriptor.load(), 1u);
  EXPECT_EQ(fjo::defaultBuilds().gmo2.load(), 1u);
  EXPECT_EQ(fjo::defaultBuilds().gmo3.load(), 1u);
}

TEST(GetOptions, NewVersionThreeOptionsHaveTheirDefaults) {
  FjoGetMessageOptions3 g;
  EXPECT_EQ(g.options().version, 3);
  EXPECT_EQ(g.options().matchOptions, 3);
  EXPECT_EQ(g.options().returnedLength, -1);
  EXPECT_TRUE(g.messageToken().isNull());
  // The token is 16 zero bytes, so it has its full length and is null at the same time.
  EXPECT_EQ(g.messageToken().dataLength(), 16u);
  EXPECT_EQ(g.options().groupStatus, ' ');
  unsigned char token[16] = {9};
  g.setMessageToken(token);
  EXPECT_FALSE(g.setMessageToken(FjoBinary("12345678", 8)));
  EXPECT_EQ(g.reasonCode(), XKRC_BINARY_DATA_LENGTH_ERROR);
  EXPECT_EQ(g.messageToken().dataPointer()[0], 9);
  FjoGetMessageOptions3 copy(g);
  EXPECT_EQ(copy.messageToken().dataPointer()[0], 9);
}

TEST(GetOptions, SyncPointParticipationSetsOneOptionAndClearsTheOthers) {
  FjoGetMessageOptions g;
  EXPECT_EQ(g.options().version, 2);
  // Two bits are set, 0x1000 and 0x2. Turning participation off leaves 0x4 alone, so the setter
  // replaces the whole option word; other options have to be set after it.
  g.options().options = 0x1002;
  EXPECT_TRUE(g.syncPointParticipation());
  g.setSyncPointParticipation(false);
  EXPECT_EQ(g.options().options, 0x4);
  EXPECT_FALSE(g.syncPointParticipation());
  g.setSyncPointParticipation(true);
  EXPECT_EQ(g.options().options, 0x2);
}

TEST(GetOptions, VersionSupportedAppliesToObjectsBuiltAfterwards) {
  FjoGetMessageOptions before;
  FjoGetMessageOptions::setVersionSupported(1);
  // Each options class keeps its own supported version, so 1 for one and 2 for the other hold side
  // by side.
  FjoGetMessageOptions3::setVersionSupported(2);
  EXPECT_EQ(FjoGetMessageOptions().options().version, 1);
  EXPECT_EQ(FjoGetMessageOptions3().options().version, 2);
  EXPECT_EQ(before.options().version, 2);
}

}  // namespace
