// A process control block with conversion started, without the rest of the services.
#ifndef XK_TESTS_CS_CONVERSION_FIXTURE_H
#define XK_TESTS_CS_CONVERSION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "code_conversion.h"
#include "cs_control.h"

class ConversionStarted : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = CSCtrl == nullptr;
    if (own_) CSCtrl = static_cast<CSCtrlBlock*>(calloc(1, sizeof(CSCtrlBlock)));
    ASSERT_EQ(0u, xxxInitialize());
  }
  void TearDown() override {
    xxxTerminate();
    if (own_) {
      free(CSCtrl);
      CSCtrl = nullptr;
    }
  }

 private:
  bool own_ = false;
};

#endif
