// Byte arrays: fields, equality and message transfer.
#include <gtest/gtest.h>

#include "fjo_test_support.h"

namespace {

// Checks that a byte array owns its bytes, pads or cuts them to fit a fixed field, and travels
// through a message at the current data offset. Each test builds its own arrays and messages. An
// array without bytes counts as null, yet copying it out succeeds and fills the field with the pad
// byte.
TEST(Binary, EmptyArrayIsNullAndPadsAWholeField) {
  FjoBinary empty;
  EXPECT_TRUE(empty.isNull());
  unsigned char field[4] = {1, 2, 3, 4};
  EXPECT_TRUE(empty.copyOut(field, 4, char(0xFF)));
  for (unsigned char b : field) EXPECT_EQ(b, 0xFF);
}

TEST(Binary, CopyOutFailsWithoutABufferAndCopiesWhatFits) {
  FjoBinary b("abcdef", 6);
  EXPECT_FALSE(b.isNull());
  EXPECT_FALSE(b.copyOut(nullptr, 4, ' '));
  EXPECT_EQ(b.reasonCode(), XKRC_NO_BUFFER);
  char field[4];
  EXPECT_TRUE(b.copyOut(field, 4, ' '));
  EXPECT_EQ(std::string(field, 4), "abcd");
  EXPECT_TRUE(b.copyOut(nullptr, 0, ' '));
}

TEST(Binary, EqualityAndCopiesOwnTheirBytes) {
  FjoBinary a("xyz", 3), copy(a);
  EXPECT_TRUE(copy == a);
  EXPECT_NE(copy.dataPointer(), a.dataPointer());
  FjoBinary other("xyy", 3);
  EXPECT_FALSE(other == a);
  other = a;
  EXPECT_TRUE(other == a);
  EXPECT_TRUE(other.setDataLength(3)) << "the same length keeps the bytes";
  EXPECT_TRUE(other == a);
  // The source overlaps the array's own storage, so the bytes must be taken before the old ones
  // are released or overwritten: offset 1 and length 2 of xyz give yz.
  EXPECT_TRUE(other.set(other.dataPointer() + 1, 2)) << "a source inside the array itself";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.dataPointer()), 2), "yz");
}

TEST(Binary, MessageTransferUsesNoFormat) {
  FjoMessage m;
  FjoBinary b("\x01\x00\x02", 3);
  ASSERT_TRUE(m.writeItem(b));
  EXPECT_TRUE(m.formatIs("        "));
  EXPECT_EQ(m.descriptor().encoding, XKENC_NATIVE);
  // The read starts at the data offset and takes the rest of the message: 3 bytes less 1 leave 2,
  // and the offset ends at 3.
  m.setDataOffset(1);
  FjoBinary back;
  ASSERT_TRUE(m.readItem(back));
  EXPECT_EQ(back.dataLength(), 2u);
  EXPECT_EQ(m.dataOffset(), 3u);
  m.setFormat("XKSTR");
  m.setDataOffset(0);
  EXPECT_FALSE(back.pasteIn(m));
  EXPECT_EQ(back.reasonCode(), XKRC_INCONSISTENT_FORMAT);
}

}  // namespace
