// The command server's own command-format codec: what it writes reads back the same, and
// damaged messages are refused.
#include "pcf_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>


namespace {

using namespace xkcmd;

TEST(StandInCodec, WrittenMessagesReadBackAndDamagedOnesAreRefused) {
  PcfMessage m;
  m.type = 2;
  m.command = 13;
  m.control = 0;
  m.addString(2016, "APP.Q1", 819);
  m.addInteger(20, 1);
  // A string list is built by hand with texts of unequal length, so that reading back must restore
  // "AB" without padding from "ABCDE".
  Parameter list;
  list.type = 6;
  list.selector = 2020;
  list.texts = {"AB", "ABCDE"};
  m.parameters.push_back(list);
  const std::vector<uint8_t> bytes = writePcf(m);
  PcfMessage back;
  ASSERT_TRUE(readPcf(bytes.data(), bytes.size(), back));
  EXPECT_EQ(0, back.control);
  EXPECT_EQ("APP.Q1", back.find(2016)->texts.at(0));
  EXPECT_EQ((std::vector<std::string>{"AB", "ABCDE"}), back.find(2020)->texts);
  // Every proper prefix is tried, from no bytes at all to one byte short of the message.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(readPcf(bytes.data(), cut, back)) << cut;
  std::vector<uint8_t> version = bytes;
  version[kVersionAt] = 2;
  EXPECT_FALSE(readPcf(version.data(), version.size(), back));
  std::vector<uint8_t> length = bytes;
  // The length goes into the first parameter, right after the header. It is so close to the
  // largest int32_t that adding an offset in 32 bits could overflow, and the reader must refuse
  // it.
  const int32_t huge = 0x7FFFFFF0;
  std::memcpy(length.data() + kHeaderLength + kStrucLengthAt, &huge, 4);
  EXPECT_FALSE(readPcf(length.data(), length.size(), back));
}

}  // namespace
