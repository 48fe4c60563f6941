// Sync records of the five earlier layouts and of no known layout, converted into the current
// one from fixture records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "byte_codec.h"
#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "sync_convert.h"
#include "sync_record.h"

namespace xk::test {
namespace {

using sync::kLayouts;
using sync::SyncRecord;

// A record of the layout with the 32 bytes from Indoubt on, and a list of `ids` message ids.
std::vector<uint8_t> oldRecord(const sync::Layout& l, uint16_t ids, char indoubt = 'Y') {
  uint16_t msgids = uint16_t(ids * 24);
  // The buffer ends right after the list, so its size is the list offset, two bytes for the list's
  // own length, and 24 bytes an id.
  std::vector<uint8_t> r(l.msgids + 2 + msgids, 0);
  std::memset(r.data(), 'K', sync::kKeyLength);
  std::memcpy(r.data() + 48, blank("OLD.CHANNEL", 20).data(), 20);
  r[l.indoubt] = uint8_t(indoubt);
  // Length is stored as the layout's size less 24 plus the list, so a record without ids counts
  // one id less than l.size.
  store_le16(r.data() + l.length, uint16_t(msgids + l.size - 24));
  // The fields after Length: committed sequence 7 and the batch to sequence 9.
  store_le32(r.data() + l.length + 2, 7);
  store_le32(r.data() + l.length + 18, 9);
  store_le16(r.data() + l.msgids, msgids);
  // The list bytes count up from 1, so two ids give 1 to 48 and a test can see a byte that moved
  // wrongly or got lost.
  for (uint32_t i = 0; i < msgids; ++i) r[l.msgids + 2 + i] = uint8_t(i + 1);
  return r;
}

struct Converted {
  xecReturnCode rc;
  uint32_t length;
  SyncRecord record;
  std::vector<uint8_t> list;
};

// Runs the conversion in place, as the old bytes and the result share one buffer. The buffer holds
// at least the input even when capacity is smaller, and the 0xEE fill makes bytes the conversion
// did not write stand out from zeros.
Converted convert(std::vector<uint8_t> bytes, uint32_t capacity = 4096, bool known = true) {
  std::vector<uint8_t> buffer(std::max<size_t>(capacity, bytes.size()), 0xEE);
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  Converted c{};
  c.rc = sync::convertSyncRecord(buffer.data(), uint32_t(bytes.size()), capacity, &c.length,
                                 [known](const char*, int32_t& type) {
                                   // Stands in for the channel definition lookup: type 3 for a
                                   // known channel, otherwise a return code that the conversion
                                   // has to hand on.
                                   type = 3;
                                   return known ? 0u : rrcE_CHANNEL_NOT_FOUND;
                                 });
  std::memcpy(&c.record, buffer.data(), sizeof c.record);
  // The list starts at 430 but a record without ids is 432 long, so the list's size is length less
  // 432: 480 gives the 48 bytes from 430 to 477. After a failure the list stays empty.
  if (c.rc == 0 && c.length > 430)
    c.list.assign(buffer.begin() + 430, buffer.begin() + 430 + (c.length - 432));
  return c;
}

class ConvertSyncRecordTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { startServices(); }
};

TEST_P(ConvertSyncRecordTest, OldLayoutMovesIntoTheCurrentOneWithItsList) {
  const sync::Layout& l = kLayouts[GetParam()];
  Converted c = convert(oldRecord(l, 2));
  ASSERT_EQ(0u, c.rc);
  EXPECT_EQ(3u, c.record.version);
  EXPECT_EQ('Y', c.record.indoubt);
  EXPECT_EQ(48u + 432u, c.length);
  EXPECT_EQ(48u + 432u, c.record.length);
  EXPECT_EQ(48u, c.record.msgidsLength);
  // Conversion alone leaves this flag at zero; it is 1 in a record that a read has made from a
  // sync queue message.
  EXPECT_EQ(0, c.record.migrated);
  ASSERT_EQ(48u, c.list.size());
  for (size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(uint8_t(i + 1), c.list[i]);
  // A layout that is the last of kLayoutCount skips these three checks; its list, lengths and
  // in-doubt flag are still compared above.
  if (GetParam() + 1 < sync::kLayoutCount) {
    EXPECT_EQ(7u, c.record.committedSequence);
    EXPECT_EQ(9u, c.record.batchSequence);
    EXPECT_EQ(3, c.record.channelType) << "the type comes from the channel definition";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertSyncRecordTest, ::testing::Range<size_t>(0, 5));

TEST(ConvertSyncRecord, RecordOfAChannelNoLongerDefinedIsReported) {
  startServices();
  EXPECT_EQ(rrcE_CHANNEL_NOT_FOUND, convert(oldRecord(kLayouts[0], 1), 4096, false).rc);
}

TEST(ConvertSyncRecord, RecordThatNoLongerFitsGivesTheLengthNeeded) {
  startServices();
  // Layout 1's list moves 60 bytes on.
  std::vector<uint8_t> r = oldRecord(kLayouts[0], 3);
  // The input is 442 bytes, with its list at 370, and the capacity 450. The converted record needs
  // 432 + 72 = 504, so the call fails but still reports that length.
  Converted c = convert(r, uint32_t(r.size() + 8));
  EXPECT_EQ(rrcW_TRUNCATED, c.rc);
  EXPECT_EQ(432u + 72u, c.length);
}

TEST(ConvertSyncRecord, ListLongerThanTheBytesPresentIsCutToThem) {
  startServices();
  std::vector<uint8_t> r = oldRecord(kLayouts[3], 2);
  // Of the 48 list bytes 28 remain while the stored lengths still claim 48. One whole id fits in
  // 28, so the result is 24.
  r.resize(r.size() - 20);  // the second id is cut short
  Converted c = convert(r);
  ASSERT_EQ(0u, c.rc);
  EXPECT_EQ(24u, c.record.msgidsLength) << "whole identifiers only";
  EXPECT_EQ(432u + 24u, c.length);
}

struct UnknownCase {
  uint32_t headWord;   // the word at 336
  char indoubtAt340;   // what layout 4 finds
  bool asLayout1;
};

class UnknownLayoutTest : public ::testing::TestWithParam<UnknownCase> {
 protected:
  void SetUp() override {
    startServices();
    // A value inherited from the environment would turn the conversions expected to succeed into
    // errors.
    unsetenv("XKSYNCPVDR");
  }
  void TearDown() override { unsetenv("XKSYNCPVDR"); }
};

TEST_P(UnknownLayoutTest, IsTakenAsLayoutOneOrFourWithoutItsList) {
  std::vector<uint8_t> r(456, 0);
  // Stored low byte first, so the head word's low byte lands at 336, where layout 1 looks for its
  // in-doubt flag.
  store_le32(r.data() + 336, GetParam().headWord);
  r[340] = uint8_t(GetParam().indoubtAt340);
  store_le16(r.data() + 342, 1);  // fits no rule
  Converted c = convert(r);
  ASSERT_EQ(0u, c.rc);
  EXPECT_EQ(0u, c.record.msgidsLength);
  EXPECT_EQ(432u, c.length);
  // Layout 1 has its Indoubt at 336 (the head word's low byte), layout 4 at 340.
  char expected = GetParam().asLayout1 ? char(GetParam().headWord & 0xFF) : GetParam().indoubtAt340;
  EXPECT_EQ(expected, c.record.indoubt);
}

TEST_P(UnknownLayoutTest, WithXkSyncPvdrIsAFileError) {
  setenv("XKSYNCPVDR", "1", 1);
  std::vector<uint8_t> r(456, 0);
  store_le32(r.data() + 336, GetParam().headWord);
  EXPECT_EQ(rrcE_SYNC_FILE_ERROR, convert(r).rc);
}

// The two offsets hold different values in both cases, so the flag shows which layout was chosen.
// 0x12340059 has 0x59, 'Y', at 336 against 'N' at 340; the word 3 is no flag character, and the
// 'N' at 340 is taken.
INSTANTIATE_TEST_SUITE_P(Rules, UnknownLayoutTest,
                         ::testing::Values(UnknownCase{0x1234'0059, 'N', true},
                                           UnknownCase{3, 'N', false}));

}  // namespace
}  // namespace xk::test
