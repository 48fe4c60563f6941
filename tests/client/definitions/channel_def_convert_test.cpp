// Records stored in the older forms (versions 1 to 5) read back in the current form, and
// records whose own lengths do not fit what was read refused.
#include "client/definitions/channel_def_fixture.h"
#include "keyed_file.h"
#include "return_codes.h"

namespace {

using xk::wire::ChannelDefinition;
using xktest::ChannelDefTest;

// Plants records of versions 1 to 5 in the table file and reads them back through the channel
// layer, which must return them as version 6 or refuse them. OldRecord lays out the bytes, Store
// writes them with the keyed file calls so that no channel code corrects them, and ReadBack opens
// the table and fetches the record by name. Every pass needs that order, with a fresh SetUp before
// it. The array is indexed by version; entry 0 only fills the place of a version that does not
// exist.
constexpr uint32_t kPublicLength[] = {0, 984, 1312, 1480, 1540, 1552};

// An old record: its public part (with the exit fields of the single-exit forms), an internal
// part of `internal` bytes and the given exit lists.
std::vector<uint8_t> OldRecord(int32_t version, uint32_t internal, const std::string& lists) {
  ChannelDefinition d;
  std::memset(&d, 0, sizeof d);
  std::memset(d.ChannelName, ' ', 20);
  std::memcpy(d.ChannelName, "OLD", 3);
  d.Version = version;
  d.ChannelType = XKCHT_SENDER;
  d.TransportType = XKXPT_TCP;
  d.BatchSize = 42;
  std::memcpy(d.AgentUserId, "agent  ", 7);
  std::memcpy(d.MsgExitName, "lib(msgexit)   ", 15);
  std::memcpy(d.SendExitData, "data", 4);
  d.StructLength = int32_t(kPublicLength[version]);
  // Only the bytes inside the version's length are kept, so fields set above that lie further back
  // drop out of the shorter forms.
  std::vector<uint8_t> record(reinterpret_cast<uint8_t*>(&d),
                              reinterpret_cast<uint8_t*>(&d) + kPublicLength[version]);
  std::vector<uint8_t> in(internal, 0);
  // The lists length sits at offset 8 of the internal part and takes 4 bytes, so a part shorter
  // than 12 has no room for it. The number at offset 0 needs only 4 bytes and has its own test
  // below.
  if (internal >= 12) {
    uint32_t n = uint32_t(lists.size());
    std::memcpy(in.data() + 8, &n, 4);
  }
  if (internal >= 4) in[0] = 9;  // pending reset sequence number
  record.insert(record.end(), in.begin(), in.end());
  record.insert(record.end(), lists.begin(), lists.end());
  return record;
}

class ConvertTest : public ChannelDefTest {
 protected:
  // The file is closed again before ReadBack opens it. A failed ASSERT leaves only this method, so
  // the calling test still goes on to its read.
  void Store(const std::vector<uint8_t>& record) {
    rflHandle* f = nullptr;
    ASSERT_EQ(rflOpen((std::string(XK_DATA_ROOT) + "/VDXCLCHL.TAB").c_str(), 20, rflMODE_UPDATE, &f),
              0u);
    ASSERT_EQ(rflWrite(f, record.data(), uint32_t(record.size())), 0u);
    rflClose(f);
  }
  // The length goes in as the buffer size and comes back as the record's length. The 0xEE fill
  // keeps bytes that were never written from passing as zeros.
  xecReturnCode ReadBack(std::vector<uint8_t>& buf, uint16_t& length) {
    OpenTable(rrxOPEN_READ);
    buf.assign(4096, 0xEE);
    length = uint16_t(buf.size());
    return rrxReadChannelDef(handle_, Padded("OLD", 20).c_str(), 0, &length, buf.data(), &context_);
  }
};

TEST_F(ConvertTest, SingleExitFormsBecomeExitListsWithDefaultsFilled) {
  // The text expected from the exit name and the send exit data that OldRecord stores, without the
  // name's trailing blanks. The literal is split before "data" because a hex escape takes in every
  // hex digit that follows, and 'd' and 'a' are hex digits.
  const std::string lists = "lib(msgexit)\x02\x01\x01\x01" "data\x02\x01\x01\x01";
  for (int32_t version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    // The framework runs SetUp once per test, not once per pass, so the loop calls it to remove
    // the table of the version before.
    SetUp();
    Store(OldRecord(version, 16, ""));
    std::vector<uint8_t> buf;
    uint16_t length;
    ASSERT_EQ(ReadBack(buf, length), 0u);
    auto d = Fields(buf);
    EXPECT_EQ(d.Version, 6);
    EXPECT_EQ(d.StructLength, 1648);
    EXPECT_EQ(d.BatchSize, 42);
    EXPECT_EQ(d.HeartbeatInterval, 300);  // from the defaults, past every old form's end
    EXPECT_EQ(d.NonPersistentMsgSpeed, 2);
    EXPECT_EQ(d.ExitNameLength, 128);
    if (version == 1) {
      EXPECT_EQ(d.MaxMsgLength, 0);  // inside version 1: kept as stored
      EXPECT_EQ(d.MsgRetryCount, 10);
    }
    EXPECT_EQ(d.PendingResetSequence, 9);
    EXPECT_EQ(d.ExitListsLength, lists.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 1780, lists.size()), lists);
    // The lists are 24 bytes here, so they end at 1780 + 24 = 1804, while the length reported is
    // 1782 + 24 = 1806.
    EXPECT_EQ(length, 1782 + lists.size());
    if (version >= 2) {  // the agent user id is not part of version 1
      EXPECT_EQ(Text(d.LongAgentUserId, 12), std::string("agent  \0\0\0\0\0", 12));
      // The text keeps its two blanks and its zeros, but the length counts neither: "agent" gives
      // 5.
      EXPECT_EQ(d.AgentUserIdLength, 5);
    }
    EXPECT_NE(d.TimeStamp, 0);
  }
}

TEST_F(ConvertTest, ListFormsMoveTheirListsBehindTheFixedPart) {
  const std::string lists = "a(b)\x02\x01\x01\x01\x01\x01\x01";
  for (int32_t version = 4; version <= 5; ++version) {
    SCOPED_TRACE(version);
    SetUp();
    // In the stored record the lists start behind the public and internal parts, at 1540 + 132 =
    // 1672 for version 4 and 1552 + 132 = 1684 for version 5. Reading must move both to 1780.
    Store(OldRecord(version, 132, lists));
    std::vector<uint8_t> buf;
    uint16_t length;
    ASSERT_EQ(ReadBack(buf, length), 0u);
    auto d = Fields(buf);
    EXPECT_EQ(d.Version, 6);
    EXPECT_EQ(d.ExitListsLength, lists.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 1780, lists.size()), lists);
    EXPECT_EQ(length, 1782 + lists.size());
    EXPECT_EQ(d.AgentUserIdLength, 5);
    // Version 4 ends before this field, so the 0 cannot come from the record.
    if (version == 4) {
      EXPECT_EQ(d.NetworkPriority, 0);
    }
  }
}

TEST_F(ConvertTest, RecordsThatDoNotFitTheirLengthsAreRefused) {
  struct Case {
    const char* name;
    int32_t version;
    uint32_t internal;
    int32_t structLength;  // 0: as the version says
    uint32_t listsLength;  // stated exit lists length; UINT32_MAX: as given
  } cases[] = {
      {"exit lists longer than the record", 4, 132, 0, 5000},
      {"struct length beyond the public part", 5, 132, 4000, UINT32_MAX},
      {"struct length not a word multiple", 5, 132, 1550, UINT32_MAX},
      {"version zero", 0, 132, 1648, UINT32_MAX},
      {"current form shorter than its fixed part", 6, 0, 1648, UINT32_MAX},
      {"current form with lists beyond the record", 6, 132, 1648, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Versions 0 and 6 have no old layout to build, so they start as a version 5 record and get
    // their real number stamped in below.
    int32_t v = c.version < 1 ? 5 : c.version > 5 ? 5 : c.version;
    auto record = OldRecord(v, c.internal, "\x01\x01\x01\x01\x01\x01");
    ChannelDefinition d;
    std::vector<uint8_t> full(sizeof d, 0);
    // The record may be shorter than the structure, so it is copied into a zeroed buffer of full
    // size first; reading the structure straight from it could run past its end.
    std::memcpy(full.data(), record.data(), std::min(record.size(), full.size()));
    std::memcpy(&d, full.data(), sizeof d);
    d.Version = c.version;
    if (c.structLength != 0) d.StructLength = c.structLength;
    std::memcpy(record.data(), &d, std::min(record.size(), size_t(1552)));
    if (c.listsLength != UINT32_MAX) {
      // The lists length is 8 bytes into the internal part: 1648 + 8 = 1656 for the current form,
      // 1540 + 8 = 1548 for version 4. The check below keeps the patch from growing or overrunning
      // the record.
      size_t at = c.version == 6 ? 1656 : kPublicLength[v] + 8;
      if (at + 4 <= record.size()) std::memcpy(record.data() + at, &c.listsLength, 4);
    }
    Store(record);
    std::vector<uint8_t> buf;
    uint16_t length;
    EXPECT_EQ(ReadBack(buf, length), rrcE_FILE_FORMAT_ERROR);
  }
}

}  // namespace
