// A test that makes bags and has them all deleted at its end.
#ifndef XK_TESTS_XKAI_BAG_FIXTURE_H
#define XK_TESTS_XKAI_BAG_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "bag.h"

namespace xk::bag {

class BagsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (BagHandle h : bags_)
      if (bagOf(h) != nullptr) zaiDeleteBag(&h, &cc_, &rc_);
  }
  ZABG* create(int32_t options) {
    BagHandle h = 0;
    zaiCreateBag(options, &h, &cc_, &rc_);
    bags_.push_back(h);
    return bagOf(h);
  }
  std::vector<BagHandle> bags_;
  int32_t cc_ = -1, rc_ = -1;
};

}  // namespace xk::bag

#endif
