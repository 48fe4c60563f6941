// A get with the convert option turns a trigger message's character fields to the target
// character set and its integers to the target byte order, or leaves it as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "text_convert.h"
#include "xkm.h"

namespace {

std::vector<uint8_t> triggerBytes(const char* applicationId) {
  XKTM tm;
  std::memset(&tm, ' ', sizeof tm);
  std::memcpy(tm.eyeCatcher, XKTM_STRUC_ID, 4);
  tm.version = XKTM_VERSION_1;
  tm.applicationType = XKAT_UNIX;
  std::memcpy(tm.applicationId, applicationId, std::strlen(applicationId));
  const auto* p = reinterpret_cast<const uint8_t*>(&tm);
  return std::vector<uint8_t>(p, p + sizeof tm);
}

XKMD triggerDescriptor(int32_t ccsid) {
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, XKFMT_TRIGGER, 8);
  md.characterSet = ccsid;
  md.encoding = 546;
  return md;
}

TEST(TriggerConversion, CharacterFieldsAndIntegersTakeTheTarget) {
  std::vector<uint8_t> data = triggerBytes("/bin/prog");
  XKMD md = triggerDescriptor(819);
  ASSERT_EQ(XKRC_NONE, xkqm::convertMessage(md, 500, 0x111, 819, data));
  EXPECT_EQ(500, md.characterSet);
  EXPECT_EQ(0x111, md.encoding);
  ASSERT_EQ(684u, data.size());
  const uint8_t ebcdicT = 0xE3, ebcdicBlank = 0x40;
  EXPECT_EQ(ebcdicT, data[0]);
  EXPECT_EQ(ebcdicBlank, data[683]);
  const uint8_t version[4] = {0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(data.data() + 4, version, 4));
  const uint8_t type[4] = {0, 0, 0, XKAT_UNIX};
  EXPECT_EQ(0, std::memcmp(data.data() + 168, type, 4));
}

TEST(TriggerConversion, AFieldThatChangesLengthLeavesTheMessageAlone) {
  std::vector<uint8_t> data = triggerBytes("/bin/pr\xe9g");  // é grows in UTF-8
  const std::vector<uint8_t> before = data;
  XKMD md = triggerDescriptor(819);
  EXPECT_EQ(XKRC_NOT_CONVERTED, xkqm::convertMessage(md, 1208, 546, 819, data));
  EXPECT_EQ(before, data);
  EXPECT_EQ(819, md.characterSet);
}

}  // namespace
