// Records made from the sync messages of the sync queue when a channel's scratch pad is
// missing: the message of number n + 1 first, then n; no sync queue; an unknown channel.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "byte_codec.h"
#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "sync.h"
#include "sync_record.h"
#include "xk_config.h"

namespace xk::test {
namespace {

using sync::SyncRecord;

SyncRecord keyRecord() {
  SyncRecord r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.key.transmissionQueue, blank("XMITQ", 48).data(), 48);
  std::memcpy(r.key.channelName, blank("TO.QM2", 20).data(), 20);
  std::memcpy(r.key.connectionName, blank("host(1414)", 264).data(), 264);
  r.indoubt = 'N';
  return r;
}

// A sync message body in the current layout of an earlier version, with `ids` message ids.
std::string syncBody(uint32_t committed, uint16_t ids) {
  std::string body(432 + ids * 24, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(body.data());
  SyncRecord r = keyRecord();
  std::memcpy(p, &r, sync::kKeyLength);
  store_le32(p + 336, 2);
  p[340] = 'Y';
  store_le16(p + 342, uint16_t(432 + ids * 24));
  store_le32(p + 344, committed);
  store_le16(p + 428, uint16_t(ids * 24));
  for (int i = 0; i < ids * 24; ++i) p[430 + i] = uint8_t(0x40 + i);
  return body;
}

// Layout 1 needs the channel's type from the queue manager's channel definition file.
std::string layoutOneBody() {
  std::string body(396, '\0');
  SyncRecord k = keyRecord();
  std::memcpy(body.data(), &k, sync::kKeyLength);
  body[336] = 'N';
  store_le16(reinterpret_cast<uint8_t*>(body.data()) + 338, 372);
  store_le32(reinterpret_cast<uint8_t*>(body.data()) + 340, 55);  // last committed
  return body;
}

class SyncMigrateTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    // The index knows the channel's pad number (4); the pad itself is gone.
    AgentContext a;
    RSYN* h = nullptr;
    ASSERT_EQ(0u, rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()));
    SyncRecord r = keyRecord();
    ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&r), rrxSYNC_WRITE_NOW, a.get()));
    ASSERT_EQ(4u, r.key.padNumber);
    rrxCloseSync(h, a.get());
    qmtest::Rc rc;
    std::string pad = qmtest::blank48("%CHLBATCH.4");
    lpiSPIDeleteScratchPad(a.get()->connectionHandle, pad.data(), &rc.cc, &rc.reason);
    ASSERT_EQ(qmtest::kOk, rc);
  }
  void plant(uint32_t number, const std::string& body) {
    std::thread([&] {
      qmtest::Conn c;
      XKMD md = XKMD_DEFAULT;
      std::memset(md.messageId, 0, sizeof md.messageId);
      store_le32(md.messageId, number);
      EXPECT_EQ(qmtest::kOk, c.put1(rrxSYNC_QUEUE_NAME, body, XKPMO_NO_SYNCPOINT, &md));
    }).join();
  }
  xecReturnCode read(AgentContext& a, std::string& out) {
    RSYN* h = nullptr;
    EXPECT_EQ(0u, rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()));
    SyncRecord key = keyRecord();
    out.assign(2000, '\0');
    uint32_t length = uint32_t(out.size());
    xecReturnCode rc = rrxReadSync(h, rrxSYNC_READ_KEY, sync::kKeyLength,
                                   reinterpret_cast<uint8_t*>(&key), nullptr, 0, &length,
                                   reinterpret_cast<uint8_t*>(out.data()), a.get());
    out.resize(rc == 0 ? length : 0);
    rrxCloseSync(h, a.get());
    return rc;
  }
  // On a thread of its own: its connection must not end the agent's.
  size_t messagesLeft() {
    size_t n = 0;
    std::thread([&n] {
      qmtest::Conn c;
      n = c.browseAll(rrxSYNC_QUEUE_NAME).size();
    }).join();
    return n;
  }
};

TEST_F(SyncMigrateTest, MessageOfTheNextNumberIsTakenFirstAndKeepsItsWholeList) {
  plant(4, syncBody(11, 1));
  plant(5, syncBody(22, 3));
  AgentContext a;
  std::string record;
  ASSERT_EQ(0u, read(a, record)) << std::hex << a.reason();
  ASSERT_EQ(432u + 72u, record.size());
  SyncRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  EXPECT_EQ(22u, r.committedSequence);
  EXPECT_EQ(1, r.migrated);
  EXPECT_EQ(3u, r.version);
  EXPECT_EQ(72u, r.msgidsLength);
  EXPECT_EQ(4u, r.key.padNumber);
  for (int i = 0; i < 72; ++i) EXPECT_EQ(uint8_t(0x40 + i), uint8_t(record[430 + i]));
  EXPECT_EQ(1u, messagesLeft()) << "only the message migrated is removed";
  // Read again: now from the pad, as stored.
  ASSERT_EQ(0u, read(a, record));
  EXPECT_EQ(432u + 72u, record.size());
}

TEST_F(SyncMigrateTest, MessageOfTheNumberItselfIsTakenWhenThereIsNoNext) {
  plant(4, syncBody(11, 0));
  AgentContext a;
  std::string record;
  ASSERT_EQ(0u, read(a, record));
  SyncRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  EXPECT_EQ(11u, r.committedSequence);
  EXPECT_EQ(0u, messagesLeft());
}

TEST_F(SyncMigrateTest, MigratedRecordIsResolvedByWritingAtOnce) {
  plant(5, syncBody(22, 2));
  AgentContext a;
  std::string record;
  ASSERT_EQ(0u, read(a, record));
  RSYN* h = nullptr;
  ASSERT_EQ(0u, rrxOpenSync(rrxSYNC_OPEN_UPDATE, &h, a.get()));
  SyncRecord next = keyRecord();
  next.key.padNumber = 4;
  next.committedSequence = 30;
  ASSERT_EQ(0u, rrxWriteSync(h, reinterpret_cast<uint8_t*>(&next), rrxSYNC_RESOLVE, a.get()))
      << std::hex << a.reason();
  rrxCloseSync(h, a.get());
  ASSERT_EQ(0u, read(a, record));
  SyncRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  EXPECT_EQ(30u, r.committedSequence);
  EXPECT_EQ(0, r.migrated);
  EXPECT_EQ(432u, record.size());
}

TEST_F(SyncMigrateTest, NoSyncMessageOrNoSyncQueueMeansNoRecord) {
  AgentContext a;
  std::string record;
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, record));
  ASSERT_EQ(0, qmtest::xkqm("undefine QM1 local " rrxSYNC_QUEUE_NAME));
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, record));
}

TEST_F(SyncMigrateTest, MessageOfAnUnknownChannelIsRemovedAndGivesNoRecord) {
  AgentContext a;
  plant(5, layoutOneBody());
  std::string record;
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, record));
  EXPECT_EQ(0u, messagesLeft());
}

TEST_F(SyncMigrateTest, OldLayoutTakesTheTypeOfItsChannelDefinition) {
  AgentContext a;
  ASSERT_EQ(0, qmtest::xkqm("channel QM1 define TO.QM2 ChannelType=4"));
  plant(5, layoutOneBody());
  std::string record;
  ASSERT_EQ(0u, read(a, record)) << std::hex << a.reason();
  SyncRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  EXPECT_EQ(4, r.channelType);
  EXPECT_EQ(55u, r.committedSequence);
}

TEST_F(SyncMigrateTest, UnreadableDefinitionsKeepTheMessage) {
  std::FILE* f = std::fopen(XK_DATA_ROOT "/qmgrs/QM1/VDXRFCDA.DAT", "w");
  ASSERT_NE(nullptr, f);
  std::fputs("not a keyed record file", f);
  std::fclose(f);
  plant(5, layoutOneBody());
  AgentContext a;
  std::string record;
  EXPECT_EQ(rrcE_FILE_FORMAT_ERROR, read(a, record));
  EXPECT_EQ(1u, messagesLeft()) << "nothing is lost while the type cannot be known";
}

TEST_F(SyncMigrateTest, SyncMessageShorterThanAKeyGivesNoRecord) {
  AgentContext a;
  // No layout, so its channel's type is asked for; it names no channel: the message goes.
  plant(5, std::string(10, 'Y'));
  std::string record;
  EXPECT_EQ(rrcE_NOT_FOUND, read(a, record));
  EXPECT_EQ(0u, messagesLeft());
}

TEST_F(SyncMigrateTest, OverlongListsAreBoundedByTheBytesThatCame) {
  AgentContext a;
  std::string record;
  // A list length beyond the bytes sent in a short body: the list is what came.
  std::string body = syncBody(33, 1);
  store_le16(reinterpret_cast<uint8_t*>(body.data()) + 342, 432 + 24 * 50);
  store_le16(reinterpret_cast<uint8_t*>(body.data()) + 428, 24 * 50);
  plant(5, body);
  ASSERT_EQ(0u, read(a, record)) << std::hex << a.reason();
  SyncRecord r;
  std::memcpy(&r, record.data(), sizeof r);
  EXPECT_EQ(33u, r.committedSequence);
  EXPECT_EQ(432u + 24u, r.length);
  EXPECT_EQ(record.size(), size_t(r.length));
  // A body longer than any pad: the record and its list are kept as far as a length can say,
  // and a reader's short buffer gets the length needed.
  body = syncBody(44, 0);
  store_le16(reinterpret_cast<uint8_t*>(body.data()) + 342, 0xFFFF);
  store_le16(reinterpret_cast<uint8_t*>(body.data()) + 428, 0xFFFF - 432);
  body.resize(100000, 'z');
  qmtest::Rc rc;
  std::string pad = qmtest::blank48("%CHLBATCH.4");
  lpiSPIDeleteScratchPad(a.get()->connectionHandle, pad.data(), &rc.cc, &rc.reason);
  ASSERT_EQ(qmtest::kOk, rc);
  plant(5, body);
  EXPECT_EQ(rrcW_TRUNCATED, read(a, record));
}

}  // namespace
}  // namespace xk::test
