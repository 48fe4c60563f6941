// Queue-manager name fields: which names pass, where a wildcard ends them, and the
// conversions to and from strings.
#include "names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names are built as 48-byte fields padded with blanks and no terminator, then passed to the
// validity checks, the blank test and the conversions. The tables and calls fix where a name ends:
// at a blank, a NUL, an allowed wildcard or the full width.
std::string field(const std::string& text) {
  std::string f = text;
  f.resize(48, ' ');
  return f;
}

struct NameCase {
  const char* label;
  std::string field;
  int empty, wildcard;
  uint32_t rc;
  int position;
};

TEST(Names, CheckValidName) {
  // The position is the zero-based index of the wildcard, so QM1* gives 3 and a lone * gives 0; -1
  // means a valid name without one. The NUL row passes an explicit length of 3, since a plain
  // literal would stop before the NUL.
  const NameCase cases[] = {
      {"QM1 and 45 blanks", field("QM1"), 0, 0, 0, -1},
      {"every valid character", field("Az09%._/"), 0, 0, 0, -1},
      {"48 characters", std::string(48, 'Q'), 0, 0, 0, -1},
      {"a character after the blank", field("QM 1"), 0, 0, 0x10805202, -1},
      {"a wildcard when not allowed", field("QM1*"), 0, 0, 0x10805202, -1},
      {"a wildcard when allowed", field("QM1*"), 0, 1, 0, 3},
      {"a wildcard alone", field("*"), 0, 1, 0, 0},
      {"a character after the wildcard", field("QM*1"), 0, 1, 0x10805202, 2},
      {"a NUL", field(std::string("QM\0", 3)), 0, 0, 0x10805202, -1},
      {"a dash", field("QM-1"), 0, 0, 0x10805202, -1},
      {"empty when not allowed", field(""), 0, 0, 0x10805202, -1},
      {"empty when allowed", field(""), 1, 0, 0, -1},
  };
  for (const NameCase& c : cases) {
    int position = 99;
    EXPECT_EQ(zutCheckValidName(c.field.data(), c.empty, c.wildcard, &position), c.rc) << c.label;
    // The position is compared for accepted names alone.
    if (c.rc == 0) {
      EXPECT_EQ(position, c.position) << c.label;
    }
  }
}

TEST(Names, CheckQMNameGivesReason2058) {
  int32_t cc = -1, reason = -1;
  zutCheckQMName(field("QM 1").data(), &cc, &reason);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(reason, 2058);
  // A blank name passes here with reason 0, although zutCheckValidName refuses one unless its
  // empty flag is set.
  zutCheckQMName(field("").data(), &cc, &reason);
  EXPECT_EQ(cc, 0);
  EXPECT_EQ(reason, 0);
}

TEST(Names, Blankness) {
  EXPECT_TRUE(zutIsItBlank(field("").data()));
  // The NUL ends the field, so the xyz behind it does not count.
  EXPECT_TRUE(zutIsItBlank("  \0xyz"));
  EXPECT_FALSE(zutIsItBlank(field(" QM").data()));
}

TEST(Names, Conversions) {
  char out[49];
  // The buffer has 49 bytes because a full 48-character name still needs a terminator. A shorter
  // name is cut at its first blank, which drops the X.
  zutCvtXKName2Str(field("QM1 X").data(), out, 48);
  EXPECT_STREQ(out, "QM1");
  zutCvtXKName2Str(std::string(48, 'Q').data(), out, 48);
  EXPECT_EQ(std::string(out), std::string(48, 'Q'));
  char f[48];
  zutCvtXKNameFromStr("QM1", f, sizeof f);
  EXPECT_EQ(std::string(f, sizeof f), field("QM1"));
  // Blanks and NULs are mixed after the five letters, and resizing fills the field to 12 with
  // NULs. The conversion must drop this whole tail.
  std::string user = "user1" + std::string("  \0\0 ", 5);
  user.resize(12, '\0');
  zutCvtXKUser2Str(user.data(), out, 12);
  EXPECT_STREQ(out, "user1");
}

}  // namespace
