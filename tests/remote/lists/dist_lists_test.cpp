// Distribution-list messages on channels against a running queue manager: the expansion for a
// partner without lists, the list put with its failed destinations, their dead letters and
// exception reports, the session's preparation and the agent's message identifiers.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "byte_codec.h"
#include "channel_def_layout.h"
#include "dist_header.h"
#include "initial_data.h"
#include "lists.h"
#include "put.h"
#include "remote/put/put_fixture.h"
#include "return_codes.h"

namespace xk::test {
namespace {

using wire::ChannelDefinition;
constexpr const char* kDlq = "SYSTEM.DEAD.LETTER.QUEUE";

// One destination of a list; blank() pads its names to their full field width when the message is
// built.
struct Dest {
  std::string queue, qmgr;
  std::string correlId;  // put-message record field
};

// A transmission message with a distribution header for the destinations.
std::vector<uint8_t> listMessage(const std::vector<Dest>& dests, const std::string& data,
                                 const XKMD& md, int32_t flags = 0) {
  const int32_t fields = XKPMRF_CORREL_ID;
  const uint32_t n = uint32_t(dests.size());
  // The distribution header starts after 428 bytes, which are 104 bytes of transmission header and
  // the 324-byte embedded descriptor. It has a fixed part of 48 bytes, then 96 bytes of names and
  // 24 bytes of put-message record for each destination. For two destinations the records start at
  // 48 + 192 = 240 and the header is 240 + 48 = 288 bytes long, so the data starts at 428 + 288 =
  // 716.
  const uint32_t objects = 48, records = objects + 96 * n, length = records + 24 * n;
  std::vector<uint8_t> m(428 + length + data.size(), 0);
  std::memcpy(m.data(), "XQH ", 4);
  store_le32(m.data() + 4, 1);
  // The queue and queue manager names of the transmission header stay blank, because the
  // destinations stand in the object records.
  std::memcpy(m.data() + 8, blank("", 96).data(), 96);
  XKMD embedded = md;
  // The embedded descriptor's format announces the distribution header, and that header's own
  // format describes the data after it. Expansion has to move the second back into the descriptor.
  std::memcpy(embedded.format, lists::kDistFormat, 8);
  std::memcpy(m.data() + 104, &embedded, 324);
  lists::XKDH h{};
  std::memcpy(h.eyeCatcher, "DH  ", 4);
  h.version = 1;
  h.strucLength = int32_t(length);
  h.encoding = XKENC_NATIVE;
  h.characterSet = 819;
  std::memcpy(h.format, "XKSTR   ", 8);
  h.flags = flags;
  // Says that a put-message record holds the correlation identifier and nothing else, which is why
  // each one is 24 bytes.
  h.putMsgRecFields = fields;
  h.recsPresent = int32_t(n);
  // Both offsets count from the start of the distribution header, not of the message.
  h.objectRecOffset = int32_t(objects);
  h.putMsgRecOffset = int32_t(records);
  uint8_t* dh = m.data() + 428;
  std::memcpy(dh, &h, sizeof h);
  for (uint32_t i = 0; i < n; ++i) {
    std::memcpy(dh + objects + 96 * i, blank(dests[i].queue, 48).data(), 48);
    std::memcpy(dh + objects + 96 * i + 48, blank(dests[i].qmgr, 48).data(), 48);
    std::memcpy(dh + records + 24 * i, blank(dests[i].correlId, 24).data(), 24);
  }
  std::memcpy(dh + length, data.data(), data.size());
  return m;
}

class DistListTest : public PutTest {
 protected:
  // The session's transmission queue, opened by the agent.
  void openTransmissionQueue(AgentContext& a, const std::string& name, int32_t options) {
    // The handle goes into the agent's session, where the functions under test look for it, and is
    // opened on the agent's own connection. The options differ by test: output for expansion,
    // inquire and set for the queue attribute.
    XKOD od = qmtest::descriptor(name);
    qmtest::Rc rc;
    XKOPEN(a.get()->connectionHandle, &od, options, &a.get()->session->transmissionQueue,
           &rc.cc, &rc.reason);
    ASSERT_EQ(qmtest::kOk, rc);
  }
  xecReturnCode putList(AgentContext& a, std::vector<uint8_t>& m) {
    return rriAddMessageList(a.get(), m.data(), uint32_t(m.size()), 1);
  }
};

TEST_F(DistListTest, ListForAPartnerWithoutListsBecomesOneMessagePerDestination) {
  define("define QM1 local XMITQ USAGE=1");
  AgentContext a;
  openTransmissionQueue(a, "XMITQ", XKOO_OUTPUT | XKOO_SET_ALL_CONTEXT);
  XKMD md = XKMD_DEFAULT;
  // A recognisable identifier, so that the check below can tell that each expanded message got
  // another one.
  std::memcpy(md.messageId, "GIVEN-ID-GIVEN-ID-GIVEN!", 24);
  auto m = listMessage({{"Q1", "QMA", "C1"}, {"Q2", "QMB", "C2"}, {"Q3", "QMC", "C3"}}, "data", md);
  XKMD outer = XKMD_DEFAULT;
  std::memcpy(outer.format, "XKXMIT  ", 8);
  std::memcpy(outer.messageId, md.messageId, 24);
  ASSERT_EQ(0u, rriExpandMsgList(a.get(), &outer, m.data(), uint32_t(m.size())));
  qmtest::Rc rc;
  // Messages put in a unit of work stay hidden from other connections until it is committed, so
  // the commit has to come before the browse.
  XKCMIT(a.get()->connectionHandle, &rc.cc, &rc.reason);
  auto sent = browse("XMITQ");
  ASSERT_EQ(3u, sent.size());
  for (size_t i = 0; i < 3; ++i) {
    const std::string& d = sent[i].data;
    // The 428 bytes of transmission header and descriptor plus the four bytes of "data". The
    // second message, for example, must name Q2 at offset 8 and QMB at offset 56, and carry C2 as
    // its correlation identifier.
    ASSERT_EQ(428u + 4u, d.size()) << "no distribution header";
    EXPECT_EQ(blank("Q" + std::to_string(i + 1), 48), d.substr(8, 48));
    EXPECT_EQ(blank(std::string("QM") + char('A' + i), 48), d.substr(56, 48));
    XKMD embedded;
    std::memcpy(&embedded, d.data() + 104, 324);
    EXPECT_EQ("XKSTR   ", std::string(embedded.format, 8));
    EXPECT_EQ(blank("C" + std::to_string(i + 1), 24),
              std::string(reinterpret_cast<const char*>(embedded.correlationId), 24));
    EXPECT_EQ("data", d.substr(428));
    EXPECT_NE(0, std::memcmp(sent[i].md.messageId, md.messageId, 24)) << "a new identifier";
  }
}

TEST_F(DistListTest, ListMessageOfTheQueueManagerIsExpandedForAPartnerWithoutLists) {
  define("define QM1 local XMITQ USAGE=1 DIST_LISTS=1");
  define("define QM1 local OUT USAGE=1");
  // Both remote queues lead to QM2 through the same transmission queue, which lets the queue
  // manager store one list message for the two.
  define("define QM1 remote R1 REMOTE_Q_NAME=T1 REMOTE_Q_MGR_NAME=QM2 XMIT_Q_NAME=XMITQ");
  define("define QM1 remote R2 REMOTE_Q_NAME=T2 REMOTE_Q_MGR_NAME=QM2 XMIT_Q_NAME=XMITQ");
  onOwnThread([] {
    qmtest::Conn c;
    XKOR records[2];
    std::memcpy(records[0].objectName, blank("R1", 48).data(), 48);
    std::memcpy(records[1].objectName, blank("R2", 48).data(), 48);
    std::memcpy(records[0].objectQMgrName, blank("", 48).data(), 48);
    std::memcpy(records[1].objectQMgrName, blank("", 48).data(), 48);
    XKOD od = XKOD_DEFAULT;
    // The record count and pointer below belong to the version 2 descriptor. The array is local
    // and has to stay in place until XKPUT1 returns.
    od.Version = XKOD_VERSION_2;
    od.RecsPresent = 2;
    od.ObjectRecPtr = records;
    XKMD md = XKMD_DEFAULT;
    std::memcpy(md.format, "XKSTR   ", 8);
    XKPMO pmo = XKPMO_DEFAULT;
    qmtest::Rc rc;
    char text[] = "to both";
    XKPUT1(c.h, &od, &md, &pmo, 7, text, &rc.cc, &rc.reason);
    EXPECT_EQ(qmtest::kOk, rc);
  });
  auto stored = browse("XMITQ");
  ASSERT_EQ(1u, stored.size()) << "one message for both destinations";
  std::string& m = stored[0].data;
  // Longer than the fixed part of a distribution header, so the offsets read below lie inside the
  // message. Offset 136 is the format field, 32 bytes into the embedded descriptor at 104.
  ASSERT_GT(m.size(), 428u + 48u);
  EXPECT_EQ("XKHDIST ", m.substr(136, 8));
  EXPECT_EQ("DH  ", m.substr(428, 4));

  AgentContext a;
  // The session writes to OUT while the stored list stays on XMITQ, so the browse of OUT finds
  // just the expanded messages.
  openTransmissionQueue(a, "OUT", XKOO_OUTPUT | XKOO_SET_ALL_CONTEXT);
  ASSERT_EQ(0u, rriExpandMsgList(a.get(), &stored[0].md, reinterpret_cast<uint8_t*>(m.data()),
                                 uint32_t(m.size())));
  qmtest::Rc rc;
  XKCMIT(a.get()->connectionHandle, &rc.cc, &rc.reason);
  auto out = browse("OUT");
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(blank("T1", 48), out[0].data.substr(8, 48));
  EXPECT_EQ(blank("T2", 48), out[1].data.substr(8, 48));
  EXPECT_EQ(blank("QM2", 48), out[1].data.substr(56, 48));
  EXPECT_EQ("XKSTR   ", out[0].data.substr(136, 8));
  EXPECT_EQ("to both", out[0].data.substr(428));
}

TEST_F(DistListTest, OneFailedDestinationOfThreeGivesOneDeadLetterWithItsOwnReason) {
  define("define QM1 local A");
  define("define QM1 local B");
  AgentContext a;
  XKMD md = XKMD_DEFAULT;
  // The missing queue stands between two good ones, so a failure must not stop the destinations
  // after it.
  auto m = listMessage({{"A", "", "CA"}, {"MISSING", "", "CM"}, {"B", "", "CB"}}, "payload", md);
  ASSERT_EQ(0u, putList(a, m)) << std::hex << a.reason();
  EXPECT_EQ(1u, browse("A").size());
  EXPECT_EQ(1u, browse("B").size());
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  const std::string& d = dead[0].data;
  // In a dead letter the reason is at offset 8, the name of the intended queue at 12, and the
  // original data follows the 172-byte header. The correlation identifier is the one from the
  // failed destination's own record.
  EXPECT_EQ(2085u, load_le32(reinterpret_cast<const uint8_t*>(d.data()) + 8));
  EXPECT_EQ(blank("MISSING", 48), d.substr(12, 48));
  EXPECT_EQ("payload", d.substr(172));
  EXPECT_EQ(blank("CM", 24),
            std::string(reinterpret_cast<const char*>(dead[0].md.correlationId), 24));
}

TEST_F(DistListTest, FailedDestinationIsRetriedOnceThenDeadLettered) {
  define("define QM1 local A");
  // A depth of zero makes the queue full from the start, so the retry fails as well and the
  // message ends as a dead letter.
  define("define QM1 local FULL MAX_Q_DEPTH=0");
  AgentContext a;
  // One retry after 150 milliseconds, set in the channel definition; the elapsed time checked
  // below comes from this wait.
  a.setField(offsetof(ChannelDefinition, MsgRetryCount), 1);
  a.setField(offsetof(ChannelDefinition, MsgRetryInterval), 150);
  XKMD md = XKMD_DEFAULT;
  auto m = listMessage({{"A", "", "CA"}, {"FULL", "", "CF"}}, "x", md);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(0u, putList(a, m));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(1u, browse("A").size());
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  EXPECT_EQ(2053u, load_le32(reinterpret_cast<const uint8_t*>(dead[0].data.data()) + 8));
}

// The report options to put in the descriptor and the number of dead letters they should leave.
struct ListReportCase {
  const char* name;
  int32_t report;
  size_t deadLetters;
};

class ListReportTest : public DistListTest,
                       public ::testing::WithParamInterface<ListReportCase> {};

TEST_P(ListReportTest, EachFailedDestinationGetsAReportWithItsReason) {
  define("define QM1 local A");
  define("define QM1 local FULL MAX_Q_DEPTH=0");
  define("define QM1 local REPLY");
  AgentContext a;
  XKMD md = XKMD_DEFAULT;
  md.report = GetParam().report;
  std::memcpy(md.replyToQueueName, blank("REPLY", 48).data(), 48);
  std::memcpy(md.replyToQueueManagerName, blank("", 48).data(), 48);
  // The good destination is in the middle, so the two reports must come from the first and third,
  // in the order of the list: 2085 for the missing queue, then 2053 for the full one.
  auto m = listMessage({{"MISSING", "", "C1"}, {"A", "", "C2"}, {"FULL", "", "C3"}}, "r", md);
  ASSERT_EQ(0u, putList(a, m)) << std::hex << a.reason();
  auto reports = browse("REPLY");
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(2085, reports[0].md.feedback);
  EXPECT_EQ(2053, reports[1].md.feedback);
  EXPECT_EQ(4, reports[0].md.messageType);
  EXPECT_EQ(GetParam().deadLetters, browse(kDlq).size());
}

// The two option values differ by 0x08000000. With that bit the failed messages are discarded
// after the report, so the dead-letter queue holds 0 of them instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Forms, ListReportTest,
    ::testing::Values(ListReportCase{"WithDeadLetters", 0x01000000, 2},
                      ListReportCase{"DiscardedMessage", 0x09000000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DistListTest, DamagedDistributionHeaderSendsTheMessageToTheDeadLetterQueue) {
  AgentContext a;
  XKMD md = XKMD_DEFAULT;
  auto m = listMessage({{"A", "", "C"}}, "x", md);
  // The field lies 36 bytes into the distribution header. A thousand object records would need 48
  // + 96,000 bytes, while this header has 48 + 96 + 24 = 168.
  store_le32(m.data() + 428 + 36, 1000);  // RecsPresent beyond the header
  ASSERT_EQ(0u, putList(a, m));
  auto dead = browse(kDlq);
  ASSERT_EQ(1u, dead.size());
  // The reason is the header error, not that of the undefined queue A, so no destination was tried
  // on the strength of a damaged header.
  EXPECT_EQ(uint32_t(XKRC_DH_ERROR),
            load_le32(reinterpret_cast<const uint8_t*>(dead[0].data.data()) + 8));
}

TEST_F(DistListTest, InitSetsTheTransmissionQueueAttributeBothWays) {
  define("define QM1 local XMITQ USAGE=1");
  AgentContext a;
  openTransmissionQueue(a, "XMITQ", XKOO_INQUIRE | XKOO_SET);
  // The value starts at -1, so an inquiry that fails cannot pass for either setting.
  auto attribute = [&] {
    qmtest::Rc rc;
    int32_t selector = XKIA_DIST_LISTS, value = -1;
    XKINQ(a.get()->connectionHandle, a.get()->session->transmissionQueue, 1, &selector, 1,
          &value, 0, nullptr, &rc.cc, &rc.reason);
    return value;
  };
  a.get()->session->capabilities = kCapDistributionLists;
  ASSERT_EQ(0u, rriInitDistList(a.get(), 0, 1));
  EXPECT_EQ(1, attribute());
  // Runs after the attribute was seen as 1, which proves that the call clears it and does not
  // merely leave a default in place.
  a.get()->session->capabilities = 0;
  ASSERT_EQ(0u, rriInitDistList(a.get(), 0, 1));
  EXPECT_EQ(0, attribute());
}

TEST_F(DistListTest, SetMsgIdFillsOnlyAnEmptyIdentifier) {
  AgentContext a;
  uint8_t given[24];
  std::memcpy(given, "ALREADY-SET-IDENTIFIER!!", 24);
  ASSERT_EQ(0u, rriSetMsgId(a.get(), given));
  EXPECT_EQ(0, std::memcmp(given, "ALREADY-SET-IDENTIFIER!!", 24));
  // All zeros counts as empty, so these two are filled in while the identifier above is kept byte
  // for byte.
  uint8_t first[24] = {}, second[24] = {};
  ASSERT_EQ(0u, rriSetMsgId(a.get(), first));
  ASSERT_EQ(0u, rriSetMsgId(a.get(), second));
  // The first 16 bytes are a four-character prefix and the queue manager name padded with blanks
  // to 12. Where two identifiers share that part, the remaining 8 bytes have to make them differ.
  EXPECT_EQ("VDX QM1         ", std::string(reinterpret_cast<char*>(first), 16));
  EXPECT_NE(0, std::memcmp(first, second, 24));
}

}  // namespace
}  // namespace xk::test
