// Bags put to a queue as command-format messages and got back into bags, and a get with no bag
// that only removes the message, against a running queue manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bag_items.h"
#include "qmgr_fixture.h"
#include "xkbag.h"
#include "xkrc.h"

namespace {

using qmtest::Rc;
using qmtest::xkqm;

constexpr int32_t kInquireQueue = 13, kQueueName = 2016, kQueueDescription = 2013,
                  kQueueType = 20;

class BagMessages : public qmtest::QmgrTest {
 protected:
  void SetUp() override {
    QmgrTest::SetUp();
    ASSERT_EQ(0, xkqm("define QM1 local BAG.Q"));
    conn_ = std::make_unique<qmtest::Conn>();
    ASSERT_EQ(qmtest::kOk, conn_->rc);
    hobj_ = conn_->open("BAG.Q", XKOO_INPUT_SHARED | XKOO_OUTPUT | XKOO_INQUIRE);
  }
  void TearDown() override {
    // A case that stops at a failed assertion leaves its bags behind, so each handle still set is
    // deleted here. Cases that delete bags themselves must set the handles back to XKHB_NONE.
    for (XKHBAG* b : {&sent_, &got_})
      if (*b != XKHB_NONE) xkDeleteBag(b, &rc_.cc, &rc_.reason);
    conn_->close(hobj_);
    conn_.reset();
    QmgrTest::TearDown();
  }
  // A command bag of an inquiry of one queue, with a description of the length given.
  void makeBag(size_t descriptionLength) {
    xkCreateBag(XKCBO_NONE, &sent_, &rc_.cc, &rc_.reason);
    xkSetInteger(sent_, XKIASY_COMMAND, XKIND_NONE, kInquireQueue, &rc_.cc, &rc_.reason);
    // The length -1 lets the text run to its ending zero, while the description below is passed
    // with its exact length.
    xkAddString(sent_, kQueueName, -1, "APP.Q1", &rc_.cc, &rc_.reason);
    xkAddInteger(sent_, kQueueType, 1, &rc_.cc, &rc_.reason);
    description_.assign(descriptionLength, 'd');
    xkAddString(sent_, kQueueDescription, int32_t(description_.size()), description_.data(),
                &rc_.cc, &rc_.reason);
    ASSERT_EQ(qmtest::kOk, rc_);
  }
  Rc putBag(XKHBAG bag) {
    XKMD md = XKMD_DEFAULT;
    // The format name fills eight characters with a blank at the end, so it is copied as bytes
    // without an ending zero.
    std::memcpy(md.format, "XKADMIN ", 8);
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_NO_SYNCPOINT;
    Rc r;
    xkPutBag(conn_->h, hobj_, &md, &pmo, bag, &r.cc, &r.reason);
    return r;
  }
  Rc getBag(XKHBAG bag) {
    // Each get starts from a fresh descriptor, so nothing of the message got before can influence
    // which one comes next.
    XKMD md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    // Without waiting, an empty queue answers at once with XKRC_NO_MSG_AVAILABLE, which the last
    // case relies on.
    gmo.options = XKGMO_NO_WAIT | XKGMO_NO_SYNCPOINT;
    Rc r;
    xkGetBag(conn_->h, hobj_, &md, &gmo, bag, &r.cc, &r.reason);
    return r;
  }
  std::string text(XKHBAG bag, int32_t selector) { return qmtest::bagText(bag, selector, &rc_); }
  int32_t integer(XKHBAG bag, int32_t selector) { return qmtest::bagInteger(bag, selector, &rc_); }
  int32_t depth() { return conn_->inqInt(hobj_, XKIA_CURRENT_Q_DEPTH); }

  std::unique_ptr<qmtest::Conn> conn_;
  int32_t hobj_ = -1;
  Rc rc_;
  XKHBAG sent_ = XKHB_NONE, got_ = XKHB_NONE;
  std::string description_;
};

// Short messages fit the first buffer; long ones are got again after the 2080.
TEST_F(BagMessages, PutBagThenGetBagGivesTheSameItems) {
  for (size_t length : {size_t(12), size_t(10000)}) {
    SCOPED_TRACE(length);
    // The description is also kept in description_, so the text read back from the second bag can
    // be compared with what was sent.
    makeBag(length);
    ASSERT_EQ(qmtest::kOk, putBag(sent_));
    EXPECT_EQ(1, depth());
    xkCreateBag(XKCBO_NONE, &got_, &rc_.cc, &rc_.reason);
    ASSERT_EQ(qmtest::kOk, getBag(got_));
    EXPECT_EQ(kInquireQueue, integer(got_, XKIASY_COMMAND));
    EXPECT_EQ("APP.Q1", text(got_, kQueueName));
    EXPECT_EQ(1, integer(got_, kQueueType));
    EXPECT_EQ(description_, text(got_, kQueueDescription));
    EXPECT_EQ(0, depth());
    xkDeleteBag(&sent_, &rc_.cc, &rc_.reason);
    xkDeleteBag(&got_, &rc_.cc, &rc_.reason);
    // The bags are gone, so the handles are cleared for the next round. Otherwise teardown would
    // delete them again.
    sent_ = got_ = XKHB_NONE;
  }
}

TEST_F(BagMessages, GetWithNoBagRemovesAMessageThatHasData) {
  makeBag(5000);
  ASSERT_EQ(qmtest::kOk, putBag(sent_));
  // The second message is plain text that could not be turned into a bag. A get without a bag must
  // remove it just as it removes the command message.
  ASSERT_EQ(qmtest::kOk, conn_->put(hobj_, "plain data, not a command message"));
  EXPECT_EQ(2, depth());
  EXPECT_EQ(qmtest::kOk, getBag(XKHB_NONE));
  EXPECT_EQ(qmtest::kOk, getBag(XKHB_NONE));
  EXPECT_EQ(0, depth());
  // Both messages are gone by now, so the third get shows that each of the earlier ones removed
  // exactly one.
  EXPECT_EQ((Rc{2, XKRC_NO_MSG_AVAILABLE}), getBag(XKHB_NONE));
}

}  // namespace
