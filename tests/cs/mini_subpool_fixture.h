// A test whose cases run with the services started in the test process itself (mini subpool)
// and ended again after each case.
#ifndef XK_TESTS_CS_MINI_SUBPOOL_FIXTURE_H
#define XK_TESTS_CS_MINI_SUBPOOL_FIXTURE_H

#include <gtest/gtest.h>

#include "cs/child_process.h"
#include "startup.h"

namespace xktest {

class MiniSubpool : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareDataRoot();
    HSUBPOOL h{};
    ASSERT_EQ(0u, xcsInitialize(48, 0, nullptr, nullptr, &h));
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, 7); }
};

}  // namespace xktest

#endif
