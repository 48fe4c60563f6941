// The client's replacements of the queue-manager services answer as a client needs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "agent_services.h"
#include "channel_context.h"
#include "qm_services.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "xkc.h"

// Calls each service with mostly null or placeholder arguments and compares the return value, the
// completion and reason codes and what is left behind the out-pointers. Tests that need a context
// build a new one, so an error found in its error block must come from the call just made. Some
// services answer with plain success and others refuse with a code. Two do more work: conversion
// reads the segment's CCSID in either byte order before it refuses, and the status entry is
// cleared over its whole length before it is filled.
extern "C" void lpiSPIQueryUuid(int32_t, void*, int32_t*, int32_t*);
extern "C" void lpiSPIQueryOffset(int32_t, void*, int32_t*, int32_t*);

namespace {

// The zero fill comes first, since it would wipe the eye-catchers and the handle. Each eye-catcher
// is copied as 4 bytes without a terminator, and the error block's reason stays 0 until a service
// records something.
RWRK freshContext() {
  RWRK c;
  std::memset(&c, 0, sizeof c);
  std::memcpy(c.eyeCatcher, RWRK_EYECATCHER, 4);
  std::memcpy(c.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
  c.connectionHandle = -1;
  return c;
}

TEST(QueueManagerStubs, LpiServicesAnswerWithTheirCodes) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain pointer, so services with different argument
    // lists fit one table. Each lambda fixes its own arguments and passes on the two result
    // pointers.
    void (*call)(int32_t*, int32_t*);
    int32_t cc, reason;
  } cases[] = {
      {"QueryHpool", [](int32_t* c, int32_t* r) { HSUBPOOL h; lpiQueryHpool(5, &h, c, r); }, 2, 2018},
      {"AdoptUser",
       [](int32_t* c, int32_t* r) {
         lpiSPIAdoptUser(5, 16, nullptr, nullptr, 0, nullptr, -1, c, r);
       },
       2, 2018},
      {"Alter", [](int32_t* c, int32_t* r) { lpiSPIAlter(5, 0, nullptr, c, r); }, 0, 0},
      {"QueryUuid", [](int32_t* c, int32_t* r) { lpiSPIQueryUuid(5, nullptr, c, r); }, 0, 0},
      {"QueryOffset", [](int32_t* c, int32_t* r) { lpiSPIQueryOffset(5, nullptr, c, r); }, 0, 0},
  };
  for (const Case& c : cases) {
    // -7 is not an expected value in the table, so a service that leaves a code unset fails even
    // where 0 is wanted.
    int32_t cc = -7, reason = -7;
    c.call(&cc, &reason);
    EXPECT_EQ(cc, c.cc) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST(QueueManagerStubs, DefaultQueueManagerNameIsLeftAlone) {
  char name[48];
  // The name fills all 48 bytes without a terminator. Looking at the first and last byte catches
  // both a name written at the front and blank padding up to the end.
  std::memset(name, 'Q', sizeof name);
  EXPECT_EQ(lpiGetDefaultQmgrName(name), 0u);
  EXPECT_EQ(name[0], 'Q');
  EXPECT_EQ(name[47], 'Q');
}

TEST(QueueManagerStubs, AgentAndCacheServicesAnswerWithoutDoingAnything) {
  RWRK c = freshContext();
  void* handle = nullptr;
  EXPECT_EQ(rrxResponder("QM", nullptr, 1), rrcE_BAD_PARAMETER);
  EXPECT_EQ(rfxConnectCache(&c, &handle, 0), rrcE_NOT_SUPPORTED);
  EXPECT_EQ(rfxDisconnectCache(&c, nullptr), rrcE_NOT_SUPPORTED);
  EXPECT_EQ(rfxQueryCLQMGR(&c, nullptr, 0, 64, 3, "CH", nullptr, nullptr, 8, nullptr),
            rrcE_NOT_SUPPORTED);
  EXPECT_EQ(rrxCloseSync(nullptr, &c), 0u);
  EXPECT_EQ(rriRollback(&c), 0u);
  EXPECT_EQ(rrxReleaseStatusTable(&c), 0u);
  EXPECT_EQ(rriSaveChannelStatus(&c, nullptr, nullptr), 0u);
  EXPECT_EQ(rriUpdateCacheChannel(&c, "CH", 2), 0u);
  EXPECT_EQ(rriCacheStatus(2), 0u);
  EXPECT_EQ(rriWriteChannelCommand("CH", "SYSTEM.CLUSTER.COMMAND.QUEUE", 1006, &c), 0u);
  uint8_t dummy = 0;
  // Slot starts non-null and send starts at 7, so the checks after the call prove that both are
  // reset and not merely left alone.
  uint8_t* slot = &dummy;
  uint32_t send = 7;
  EXPECT_EQ(rriCheckInitiators(&slot, 0, &send, &c), 0u);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(send, 0u);
  // One check serves the calls above that were given this context: even those that answer
  // rrcE_NOT_SUPPORTED leave the error block untouched.
  EXPECT_EQ(c.errorBlock.reason, 0u);
}

TEST(QueueManagerStubs, ConvertRefusesAndReadsTheCcsidOfOtherByteOrder) {
  struct {
    uint8_t byteOrder;
    uint8_t ccsid[2];
  } cases[] = {{2, {0x33, 0x03}}, {1, {0x03, 0x33}}};  // 819 either way
  for (const auto& c : cases) {
    RWRK context = freshContext();
    std::vector<uint8_t> segment(132, 0);
    std::memcpy(segment.data(), "TSH ", 4);
    // Byte 8 gives the byte order of the CCSID in bytes 24 and 25. 819 is 0x0333, so order 2
    // stores 33 03, low byte first, and order 1 stores 03 33.
    segment[8] = c.byteOrder;
    segment[24] = c.ccsid[0];
    segment[25] = c.ccsid[1];
    // Copied before the call: the 104 bytes that follow the 28-byte header, for the comparison at
    // the end.
    const std::vector<uint8_t> body(segment.begin() + 28, segment.end());
    EXPECT_EQ(rriConvert(&context, segment.data(), uint32_t(segment.size()), 2, 850, nullptr,
                         nullptr),
              rrcE_INVALID_CCSID);
    EXPECT_EQ(context.errorBlock.reason, rrcE_INVALID_CCSID);
    EXPECT_EQ(context.errorBlock.arith1, 819);
    EXPECT_EQ(context.errorBlock.arith2, 850);
    EXPECT_EQ(std::vector<uint8_t>(segment.begin() + 28, segment.end()), body);  // not converted
  }
}

TEST(QueueManagerStubs, PrivateStatusEntryIsZeroedInFullThenFilled) {
  RWRK c = freshContext();
  // Leave a used block of the entry's size behind, so that the entry is likely made from it.
  void* used = nullptr;
  ASSERT_EQ(xcsGetMem(20, 27, rriCLIENT_STATUS_ENTRY_LENGTH, 0, &used), 0u);
  // A byte that is not cleared when the entry is made then shows up as FF, which a block that
  // happened to be zero already would hide.
  std::memset(used, 0xFF, rriCLIENT_STATUS_ENTRY_LENGTH);
  xcsFreeMem(20, used);
  std::vector<uint8_t> definition(rriCHANNEL_DEFINITION_RECORD_LENGTH, 0x5A);
  uint8_t* entry = nullptr;
  ASSERT_EQ(rriAddStatusEntry(definition.data(), 4, &entry, &c), 0u);
  const RSTE* e = reinterpret_cast<const RSTE*>(entry);
  EXPECT_EQ(std::memcmp(e->eyeCatcher, "RSTE", 4), 0);
  EXPECT_EQ(e->version, 4u);
  EXPECT_EQ(e->entryLength, 2244);
  EXPECT_EQ(e->inUse, 1u);
  EXPECT_EQ(e->statusDataLength, 2204);
  EXPECT_EQ(std::memcmp(e->definition, definition.data(), definition.size()), 0);
  EXPECT_EQ(e->state, rriSTATE_BINDING);
  EXPECT_NE(e->changeTime, 0u);
  EXPECT_EQ(e->bytesSent, 0u);
  // The 24 bytes after the table layout are zero too.
  for (size_t i = rriSTATUS_ENTRY_LENGTH; i < rriCLIENT_STATUS_ENTRY_LENGTH; ++i) {
    EXPECT_EQ(entry[i], 0) << i;
  }
  EXPECT_EQ(rriDeleteStatusEntry(entry, &c), 0u);
}

}  // namespace
