// System V keys of files: the bits of the device, the inode and the identifier.
#include "ftok.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "xk_config.h"

namespace {

struct KeyCase {
  dev_t device;
  ino_t inode;
  char id;
  uint32_t key;
};

TEST(Ftok, KeyIsDeviceInodeAndIdentifierBits) {
  const KeyCase cases[] = {
      {0x803, 0x1234, 'S', 0x200C1234},
      {0x803, 0x1234, 'M', 0x600C1234},
      {0x803, 0x1234, 'X', 0xA00C1234},
      {0x803, 0x1234, 's', 0xA00C1234},  // only the upper-case letters have codes of their own
      {0xFFFFF, 0xFFFFFFFF, 'S', 0x3FFFFFFF},
      {0, 0x40000, 'S', 0},
      {0, 0x40000, 'M', 0x40000000},
      {0x1000, 0x12345678, 'Z', 0x80005678},
      {0xFD01, 0x7FFFFFFFFFFFull, 'M', 0x7407FFFF},
  };
  // The low 18 bits of the inode form the bottom of the key, the low 12 bits of the device start
  // at bit 18 and the identifier sets the top two: 0 for S, 1 for M, 2 for the others tried. So
  // 0x803 shifted by 18 is 0x200C0000, and inode 0x1234 makes it 0x200C1234. Higher bits are
  // dropped: inode 0x40000 counts as 0, and files can share a key.
  for (const KeyCase& c : cases) {
    EXPECT_EQ(c.key, static_cast<uint32_t>(xk::ftokKey(c.device, c.inode, c.id)))
        << std::hex << c.device << " " << c.inode << " " << c.id;
  }
}

TEST(Ftok, KeyOfARealFileFollowsItsIdentity) {
  const std::string path = XK_DATA_ROOT "/keyfile";
  std::ofstream(path) << "";
  struct stat st {};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The same sum as in the table, from the identity that stat reports; S adds no bits of its own.
  const uint32_t expected = (static_cast<uint32_t>(st.st_dev) & 0xFFF) << 18 |
                            (static_cast<uint32_t>(st.st_ino) & 0x3FFFF);
  const uint32_t s = static_cast<uint32_t>(xcsFtok(path.c_str(), 'S'));
  const uint32_t m = static_cast<uint32_t>(xcsFtok(path.c_str(), 'M'));
  EXPECT_EQ(expected, s);
  EXPECT_EQ(expected | 0x40000000u, m);
  EXPECT_EQ(s & 0x3FFFFFFF, m & 0x3FFFFFFF) << "the two keys differ only in the top bits";
}

TEST(Ftok, MissingFileHasNoKey) {
  // The file must exist because its device and inode make up the key.
  EXPECT_EQ(-1, xcsFtok(XK_DATA_ROOT "/no-such-file", 'S'));
}

}  // namespace
