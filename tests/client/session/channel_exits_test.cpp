// Exit names and the exit arrays built from a definition's exit lists.
#include "channel_exits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "definition_fields.h"
#include "status_entry_layout.h"
#include "storage.h"

namespace xk {
namespace {

// Pads a text with blanks to the 128 bytes of one name slot. The text must not be longer than
// that: replace would then make the string grow instead of cutting the text.
std::string field128(const std::string& text) {
  std::string f(128, ' ');
  f.replace(0, text.size(), text);
  return f;
}

TEST(ExitNames, SplitIntoLibraryAndFunction) {
  struct {
    std::string name, library, function;
    ExitName kind;
  } cases[] = {
      {"libexit(SecExit)", "libexit", "SecExit", ExitName::named},
      {"/opt/exits/libx.so(Entry", "/opt/exits/libx.so", "Entry", ExitName::named},
      {"libplain more words", "libplain", "", ExitName::invalid},
      {"libempty()", "libempty", "", ExitName::invalid},
      {" leading", "", "", ExitName::none},
  };
  for (const auto& c : cases) {
    // The "?" start values show that the library is filled in even when the name is invalid:
    // "libplain more words" still has to give "libplain". For a field without a name the outputs
    // are not looked at.
    std::string library = "?", function = "?";
    EXPECT_EQ(splitExitName(field128(c.name).c_str(), library, function), c.kind) << c.name;
    if (c.kind == ExitName::none) continue;
    EXPECT_EQ(library, c.library) << c.name;
    EXPECT_EQ(function, c.function) << c.name;
  }
  // A field of zero bytes counts as no name, just like one that begins with a blank.
  const char empty[128] = {};
  std::string l, f;
  EXPECT_EQ(splitExitName(empty, l, f), ExitName::none);
}

class ExitLists : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&context_, 0, sizeof context_);
    std::memset(&session_, 0, sizeof session_);
    context_.session = &session_;
    context_.connectionHandle = -1;
    definition_.assign(rriCHANNEL_DEFINITION_RECORD_LENGTH + 512, 0);
    std::memset(definition_.data(), ' ', 1648);
    // An old name in the single field, so that a test can see the parse blank it out.
    std::memcpy(definition_.data() + def::kMsgExitName, "oldmsg(x)", 9);
  }
  void TearDown() override {
    freeSessionExits(&session_);
  }
  // Puts the raw list bytes into the record and states their exact length, which is the limit the
  // parse has to respect. The bytes must fit in the 512 spare bytes given to the record.
  void lists(const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), definition_.begin() + def::kExitLists);
    def::setI32(definition_.data(), def::kExitListsLength, int32_t(bytes.size()));
  }

  RWRK context_;
  RSES session_;
  std::vector<uint8_t> definition_;
};

TEST_F(ExitLists, NoExitsGiveNoStorageAndBlankSingleFields) {
  // Six end bytes: an empty name list and an empty data list for each of message, send and
  // receive.
  lists("\x01\x01\x01\x01\x01\x01");
  ASSERT_EQ(rriParseExits(&context_, definition_.data()), 0u);
  EXPECT_EQ(session_.exitStorage, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(session_.exitCount[k], 0);
  EXPECT_EQ(definition_[def::kMsgExitName], ' ');
  EXPECT_EQ(rriInitExits(&context_, definition_.data()), 0u);
}

// Byte 2 ends an item and byte 1 ends a list. The empty second name takes "dx" with it, so "m2"
// gets "d2". The data literals are split because "\x02d" would be read as one longer hex escape.
TEST_F(ExitLists, ItemsPairByPositionAndEmptyNamesDropTheirData) {
  // message: "m1" with "d1", an empty name with "dx", "m2" with "d2"; send: none;
  // receive: "r1" without data.
  lists(std::string("m1\x02\x02m2\x02\x01") + "d1\x02" "dx\x02" "d2\x02\x01" + "\x01\x01" +
        "r1\x02\x01\x01");
  ASSERT_EQ(rriParseExits(&context_, definition_.data()), 0u);
  EXPECT_EQ(session_.exitCount[0], 2);
  EXPECT_EQ(session_.exitCount[1], 0);
  EXPECT_EQ(session_.exitCount[2], 1);
  EXPECT_EQ(std::string(session_.exitNames[0], 128), field128("m1"));
  // Names follow each other every 128 bytes and data every 32, without a gap for the dropped item.
  EXPECT_EQ(std::string(session_.exitNames[0] + 128, 128), field128("m2"));
  EXPECT_EQ(std::string(session_.exitData[0], 32), "d1" + std::string(30, ' '));
  EXPECT_EQ(std::string(session_.exitData[0] + 32, 32), "d2" + std::string(30, ' '));
  EXPECT_EQ(std::string(session_.exitNames[2], 2), "r1");
  // An exit without data still gets its own slot, filled with blanks.
  EXPECT_EQ(std::string(session_.exitData[2], 32), std::string(32, ' '));
  EXPECT_EQ(session_.exitNames[1], nullptr);
}

TEST_F(ExitLists, UnendedListsGiveNoExitsRatherThanAnOverRead) {
  lists("m1\x02m2");  // no end bytes within the stated length
  ASSERT_EQ(rriParseExits(&context_, definition_.data()), 0u);
  EXPECT_EQ(session_.exitCount[0], 0);
}

}  // namespace
}  // namespace xk
