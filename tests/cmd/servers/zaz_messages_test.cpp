// The dead-letter handler's message file: indexing, inserts and the dumps of text inserts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "zaz_messages.h"

namespace xk::dlq {
namespace {

// Checks the catalogue on text handed to read(), then its two ways out: format() returns the line
// with its inserts filled in, and writeMessage() puts a time before it and may add hex dumps.
// Inserts &1 and &2 are the two numbers passed, so the list of texts begins at &3.
TEST(MessageCatalogue, IndexesOnlyNumbersUpTo105) {
  MessageCatalogue c;
  c.read("zaz-008 started &3\nzaz-106 too high\nzaz-999999999999 far too high\nzaz- none\n"
         "zaz-105 last\nxzaz-009 not at the start\nzaz-008 second line of 8\n");
  EXPECT_TRUE(c.has(8));
  EXPECT_TRUE(c.has(105));
  EXPECT_FALSE(c.has(106));
  EXPECT_FALSE(c.has(9));
  EXPECT_EQ(c.format(8, 0, 0, {{"", "DLQ"}}), "zaz-008 started DLQ");
  EXPECT_EQ(c.format(9, 0, 0, {}), "zaz-000: Message zaz-9 not found");
}

TEST(MessageCatalogue, FillsInsertsAndMarksUnknownOnes) {
  MessageCatalogue c;
  c.read("zaz-034 cc &1 reason &2 texts &3/&4/&5 bad &x end &");
  EXPECT_EQ(c.format(34, 2, 2085, {{"", "a"}, {"", "b"}}),
            "zaz-034 cc 2 reason 2085 texts a/b/ bad MESSAGE_TEMPLATE_ERROR end "
            "MESSAGE_TEMPLATE_ERROR");
}

TEST(MessageCatalogue, DumpsTextInsertsOfMessagesAbove94) {
  MessageCatalogue c;
  c.read("zaz-097 connect &1 &2 to &3\nzaz-034 put &1 &2\n");
  FILE* out = std::tmpfile();
  writeMessage(out, c, 97, 2, 2195, {{"QueueMgrName", "QM1"}});
  writeMessage(out, c, 34, 2, 2085, {{"Name", "not dumped"}});
  std::rewind(out);
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, out);
  std::fclose(out);
  const std::string text(buf, n);
  // "dd/mm/yy hh:mm:ss " then the line.
  EXPECT_EQ(text.substr(17, 28), " zaz-097 connect 2 2195 to Q");
  // QM1 is the bytes 51 4d 31; the insert's name stands both before and after its dump.
  EXPECT_NE(text.find("QueueMgrName\n514d31 <QM1>\nQueueMgrName\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("not dumped\n"), text.rfind("not dumped\n"));
  // A dump of "not dumped" would begin with 6e6f.
  EXPECT_EQ(text.find("Name\n6e6f"), std::string::npos) << text;
}

// The 18 bytes split into 16 and 2, and the second row shows byte 01 as a dot.
TEST(MessageCatalogue, DumpRowsHoldSixteenBytesInGroupsOfFour) {
  EXPECT_EQ(hexDump("N", std::string("ABCDEFGHIJKLMNOPQ\x01", 18)),
            "N\n41424344 45464748 494a4b4c 4d4e4f50  <ABCDEFGHIJKLMNOP>\n5101 <Q.>\nN\n");
}

}  // namespace
}  // namespace xk::dlq
