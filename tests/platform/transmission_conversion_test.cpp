// A get with the convert option of a message on a transmission queue converts what follows its
// transmission header, by the descriptor embedded in the header, and leaves the header's own
// fields as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qmgr_fixture.h"

namespace {

using qmtest::blank48;
using qmtest::Conn;
using qmtest::kOk;
using qmtest::xkqm;

constexpr size_t kHeader = 428, kEmbeddedMd = 104;

class TransmissionConversionTest : public qmtest::QmgrTest {
 protected:
  void SetUp() override {
    QmgrTest::SetUp();
    ASSERT_EQ(0, xkqm("define QM1 local QM2 USAGE=1"));
    ASSERT_EQ(0, xkqm("define QM1 remote REMOTE.Q REMOTE_Q_NAME=TARGET REMOTE_Q_MGR_NAME=QM2"));
  }
  // Puts the text in character set 819 with the format to the remote queue, then gets it from
  // the transmission queue converted to 1208.
  std::string putThenGetConverted(const std::string& text, const char* format, XKMD& embedded) {
    Conn c;
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.format, format, 8);
    md.characterSet = 819;
    EXPECT_EQ(kOk, c.put1("REMOTE.Q", text, XKPMO_NO_SYNCPOINT, &md));
    int32_t x = c.open("QM2", XKOO_INPUT_SHARED);
    XKMD got = XKMD_DEFAULT;
    got.characterSet = 1208;
    got.encoding = 546;
    std::string message;
    EXPECT_EQ(kOk, c.get(x, message, XKGMO_CONVERT, 0, &got));
    EXPECT_EQ(std::string(XKFMT_XMIT_Q_HEADER), std::string(got.format, 8));
    EXPECT_GE(message.size(), kHeader);
    if (message.size() < kHeader) return "";
    EXPECT_EQ(blank48("TARGET"), message.substr(8, 48));
    std::memcpy(&embedded, message.data() + kEmbeddedMd, XKMD_LENGTH_1);
    return message.substr(kHeader);
  }
};

TEST_F(TransmissionConversionTest, StringBehindTheHeaderTakesTheTargetCharacterSet) {
  XKMD embedded;
  EXPECT_EQ("caf\xc3\xa9", putThenGetConverted("caf\xe9", XKFMT_STRING, embedded));
  EXPECT_EQ(1208, embedded.characterSet);
  EXPECT_EQ(std::string(XKFMT_STRING), std::string(embedded.format, 8));
}

TEST_F(TransmissionConversionTest, DataOfAnotherFormatBehindTheHeaderIsLeftAlone) {
  XKMD embedded;
  EXPECT_EQ("caf\xe9", putThenGetConverted("caf\xe9", "BINARY  ", embedded));
  EXPECT_EQ(819, embedded.characterSet);
}

}  // namespace
