// xkExecute on queues of the caller's own: the request as it arrives on the request queue
// (descriptor and command-format bytes, read with the command server's codec), answered by the
// test itself; both queues stay open.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "names.h"
#include "pcf_codec.h"
#include "qmgr_fixture.h"
#include "xkbag.h"
#include "xkrc.h"

namespace {

using qmtest::Rc;

// What the answering thread saw of the request.
struct Seen {
  Rc got;
  XKMD md = XKMD_DEFAULT;
  xkcmd::PcfMessage command;
  bool read = false;
};

// Gets one request from APP.Q1 on a connection of its own and answers it on the request's
// reply queue with one last response.
void answerOne(Seen& seen) {
  qmtest::Conn conn;
  int32_t hobj = conn.open("APP.Q1", XKOO_INPUT_SHARED);
  std::string data;
  seen.got = conn.get(hobj, data, XKGMO_WAIT | XKGMO_NO_SYNCPOINT, 5000, &seen.md, 4096);
  seen.read = xkcmd::readPcf(reinterpret_cast<const uint8_t*>(data.data()), data.size(), seen.command);
  xkcmd::PcfMessage response;
  response.type = 2;
  response.command = seen.command.command;
  const std::vector<uint8_t> bytes = xkcmd::writePcf(response);
  XKMD md = XKMD_DEFAULT;
  md.messageType = XKMT_REPLY;
  std::memcpy(md.format, "XKADMIN ", 8);
  std::memcpy(md.correlationId, seen.md.messageId, sizeof md.correlationId);
  conn.put1(xkqm::trimmed(seen.md.replyToQueueName, 48),
            std::string(bytes.begin(), bytes.end()), XKPMO_NO_SYNCPOINT, &md);
  conn.close(hobj);
}

using OwnQueues = qmtest::QmgrTest;

TEST_F(OwnQueues, RequestCarriesTheWaitAsExpiryAndTheReplyQueuesName) {
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local APP.Q1"));
  ASSERT_EQ(0, qmtest::xkqm("define QM1 local APP.Q2"));
  qmtest::Conn conn;
  const int32_t request = conn.open("APP.Q1", XKOO_OUTPUT);
  const int32_t reply = conn.open("APP.Q2", XKOO_INPUT_SHARED | XKOO_INQUIRE);
  const struct {
    int32_t wait, expiry;
  } rows[] = {{5000, 50}, {50, 1}, {-1, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.wait);
    Rc r;
    XKHBAG options = XKHB_NONE, admin = XKHB_NONE, responses = XKHB_NONE;
    xkCreateBag(XKCBO_NONE, &options, &r.cc, &r.reason);
    xkAddInteger(options, XKIACF_WAIT_INTERVAL, row.wait, &r.cc, &r.reason);
    xkCreateBag(XKCBO_ADMIN_BAG, &admin, &r.cc, &r.reason);
    xkAddString(admin, 2016, 5, "APP.*", &r.cc, &r.reason);
    xkAddInquiry(admin, 3, &r.cc, &r.reason);
    xkCreateBag(XKCBO_ADMIN_BAG, &responses, &r.cc, &r.reason);
    Seen seen;
    std::thread answerer(answerOne, std::ref(seen));
    xkExecute(conn.h, 13, options, admin, responses, request, reply, &r.cc, &r.reason);
    answerer.join();
    EXPECT_EQ(qmtest::kOk, r);
    EXPECT_EQ(qmtest::kOk, seen.got);
    EXPECT_EQ(XKMT_REQUEST, seen.md.messageType);
    EXPECT_EQ(0, std::memcmp(seen.md.format, "XKADMIN ", 8));
    EXPECT_EQ(row.expiry, seen.md.expiry);
    EXPECT_EQ(546, seen.md.encoding);
    EXPECT_EQ(0, seen.md.characterSet);
    EXPECT_EQ("APP.Q2", xkqm::trimmed(seen.md.replyToQueueName, 48));
    ASSERT_TRUE(seen.read);
    EXPECT_EQ(1, seen.command.type);
    EXPECT_EQ(13, seen.command.command);
    ASSERT_NE(nullptr, seen.command.find(2016));
    EXPECT_EQ("APP.*", seen.command.find(2016)->texts.at(0));
    ASSERT_NE(nullptr, seen.command.find(1002));
    EXPECT_EQ((std::vector<int32_t>{3}), seen.command.find(1002)->values);
    int32_t count = 0;
    xkCountItems(responses, XKHA_BAG_HANDLE, &count, &r.cc, &r.reason);
    EXPECT_EQ(1, count);
    for (XKHBAG* b : {&options, &admin, &responses}) xkDeleteBag(b, &r.cc, &r.reason);
  }
  // Neither queue was closed by the calls.
  EXPECT_EQ(qmtest::kOk, conn.put(request, "still open"));
  Rc inq;
  EXPECT_EQ(1, conn.inqInt(reply, XKIA_OPEN_INPUT_COUNT, &inq));
  EXPECT_EQ(qmtest::kOk, inq);
}

}  // namespace
