// Taking a migrated batch's messages off a queue of QM1 by their identifiers: within the unit
// of work, passing over identifiers that are gone or name no message, reopening once on a bad
// handle, and giving up with the reason on any other failure.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent_services.h"
#include "batch.h"
#include "remote/remote_fixture.h"
#include "return_codes.h"
#include "sync_record.h"

namespace xk::test {
namespace {

using qmtest::Conn;

constexpr char kQueue[] = "SYSTEM.DEFAULT.LOCAL.QUEUE";

class BatchRemovalTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    agent_ = std::make_unique<AgentContext>();  // before the application's connection
    app_ = std::make_unique<Conn>();
  }
  void TearDown() override {
    agent_.reset();
    app_.reset();
    RemoteTest::TearDown();
  }
  // Puts a message whose identifier is 24 bytes of `fill`.
  void putWithId(uint8_t fill, const std::string& text) {
    XKMD md = XKMD_DEFAULT;
    std::memset(md.messageId, fill, sizeof md.messageId);
    ASSERT_EQ(qmtest::kOk, app_->put1(kQueue, text, XKPMO_NO_SYNCPOINT, &md));
  }
  // The identifier list of the fills given, 0 for an identifier of zeros.
  static std::vector<uint8_t> ids(std::initializer_list<uint8_t> fills) {
    std::vector<uint8_t> list;
    for (uint8_t f : fills) list.insert(list.end(), sync::kMsgIdLength, f);
    return list;
  }
  // Removes the listed messages through the agent's own handle, counting the reopens.
  xecReturnCode remove(const std::vector<uint8_t>& list, int* reopens = nullptr) {
    int32_t hobj = openByAgent();
    const auto reopen = [&]() -> xecReturnCode {
      if (reopens != nullptr) ++*reopens;
      hobj = openByAgent();
      return hobj == -1 ? rrcE_XKOPEN_FAILED : 0;
    };
    return batch::removeBatchMessages(agent_->get(), hobj, qmtest::blank48(kQueue).data(),
                                      list.data(), uint32_t(list.size() / sync::kMsgIdLength),
                                      reopen);
  }
  int32_t openByAgent() {
    XKOD od = qmtest::descriptor(kQueue);
    int32_t hobj = -1, cc = 0, reason = 0;
    XKOPEN(agent_->get()->connectionHandle, &od, XKOO_INPUT_SHARED, &hobj, &cc, &reason);
    return cc == XKCC_FAILED ? -1 : hobj;
  }

  std::unique_ptr<Conn> app_;
  std::unique_ptr<AgentContext> agent_;
};

TEST_F(BatchRemovalTest, ListedMessagesGoWithTheUnitAndOthersStay) {
  putWithId(0x43, "not listed");  // first on the queue: what a get by zeros would take
  putWithId(0x41, "listed A");
  putWithId(0x42, "listed B");
  // 0x44 is already gone; zeros would match any message.
  const std::vector<uint8_t> listed = ids({0x41, 0x00, 0x44, 0x42});
  ASSERT_EQ(0u, remove(listed)) << std::hex << agent_->reason();
  EXPECT_EQ(std::vector<std::string>{"not listed"}, app_->browseAll(kQueue));
  ASSERT_EQ(0u, rriRollback(agent_->get()));
  EXPECT_EQ(3u, app_->browseAll(kQueue).size()) << "the gets were in the unit of work";
  ASSERT_EQ(0u, remove(listed)) << std::hex << agent_->reason();
  ASSERT_EQ(0u, rriCommit(agent_->get(), "test"));
  EXPECT_EQ(std::vector<std::string>{"not listed"}, app_->browseAll(kQueue));
}

TEST_F(BatchRemovalTest, BadHandleIsReopenedOnceAndTheSameMessageTaken) {
  putWithId(0x41, "listed");
  std::string out;
  ASSERT_EQ(0, qmtest::xkqm(std::string("fault QM1 GET ") + kQueue + " 2019 1", &out)) << out;
  int reopens = 0;
  ASSERT_EQ(0u, remove(ids({0x41}), &reopens)) << std::hex << agent_->reason();
  EXPECT_EQ(1, reopens);
  ASSERT_EQ(0u, rriCommit(agent_->get(), "test"));
  EXPECT_TRUE(app_->browseAll(kQueue).empty());
}

TEST_F(BatchRemovalTest, OtherFailuresGiveTheGetFailureWithTheReason) {
  struct Case {
    const char* fault;  // reason and count of the get fault
    int reopens;
  } cases[] = {
      {"2016 1", 0},  // gets inhibited
      {"2041 2", 1},  // still changed after the reopen
  };
  for (const Case& k : cases) {
    putWithId(0x41, "listed");
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm(std::string("fault QM1 GET ") + kQueue + " " + k.fault, &out))
        << out;
    int reopens = 0;
    EXPECT_EQ(rrcE_XKGET_FAILED, remove(ids({0x41}), &reopens)) << k.fault;
    EXPECT_EQ(k.reopens, reopens) << k.fault;
    EXPECT_EQ(rrcE_XKGET_FAILED, agent_->reason()) << k.fault;
    EXPECT_EQ(std::atoi(k.fault), agent_->get()->errorBlock.arith1) << k.fault;
    agent_->clearError();
    rriRollback(agent_->get());
    EXPECT_EQ(1u, app_->browseAll(kQueue).size()) << k.fault;
    std::string text;
    app_->get(app_->open(kQueue, XKOO_INPUT_SHARED), text);
  }
}

}  // namespace
}  // namespace xk::test
