// The conversation layer's own rules over the real TCP module: loading, the record check, the
// buffer cache, close and free, the receive time-out policy and the count of conversations.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/conversation/transport_fixture.h"
#include "conversation.h"
#include "module_loader.h"
#include "return_codes.h"
#include "startup.h"
#include "transport_loader.h"
#include "xk_config.h"

namespace {

using namespace xk::test;

// Each case begins with started services, an empty error block and parameters for the TCP address.
// block_ matters beyond the opening call: ccxSend and ccxFreeConv take no error block, yet their
// diagnostics appear in the one given to ccxNetworkInit, so block_ has to outlive the
// conversation.
class ConversationLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    startServices();
    block_ = emptyErrorBlock();
    parms_ = commsParameters("127.0.0.1(1)");
  }
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  // After a failed open the caller therefore still receives whatever conv holds.
  CONV* open(uint32_t listener = 0) {
    CONV* conv = nullptr;
    EXPECT_EQ(ccxNetworkInit(&parms_, &conv, &block_, listener), 0u);
    return conv;
  }
  RERR block_;
  CCXP parms_;
};

TEST_F(ConversationLayer, TcpLoadsOnlyTheConversationModuleUnlessAsked) {
  CONV* conv = open();
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(std::memcmp(conv->eyeCatcher, "CONV", 4), 0);
  // Opening loads and binds the module but makes no connection, so there is no socket yet.
  EXPECT_EQ(conv->socket, -1);
  EXPECT_NE(conv->ops.AllocConv, nullptr);
  EXPECT_NE(conv->ops.CheckConfig, nullptr);
  EXPECT_NE(conv->ops.AcceptConv, nullptr);
  // Operations of the listener module stay null unless the listener argument is set, as the second
  // open below shows.
  EXPECT_EQ(conv->ops.ListenConv, nullptr);
  EXPECT_EQ(conv->ops.StartListener, nullptr);
  EXPECT_EQ(conv->ops.GiveConv, nullptr);
  EXPECT_EQ(conv->ops.neverBound, nullptr);
  ccxFreeConv(conv, 0, 1);
  CONV* listener = open(1);
  EXPECT_NE(listener->ops.ListenConv, nullptr);
  EXPECT_NE(listener->ops.GiveConv, nullptr);
  ccxFreeConv(listener, 0, 1);
}

TEST_F(ConversationLayer, MissingModulesAndUnknownTypesFailCleanly) {
  struct Case {
    uint16_t type;
    xecReturnCode reason;
    const char* text1;
    const char* text2;
  };
  // The first row is a known transport whose library is absent, so the texts name module and
  // transport. The second is a type the loader does not know, which leaves both texts empty and
  // puts the number in arith1.
  const Case cases[] = {{ccxTRANSPORT_LU62, rrcE_NO_COMMS_LIBRARY, "vdxcc62a", "APPC"},
                        {3, rrcE_BAD_PROTOCOL_TYPE, "", ""}};
  for (const Case& c : cases) {
    RERR block = emptyErrorBlock();
    // Starting from a non-null value proves that a failure writes null and does not merely leave
    // the pointer alone.
    CONV* conv = reinterpret_cast<CONV*>(1);
    EXPECT_EQ(cciLoadLibrary(&parms_, &conv, c.type, &block, 0), c.reason);
    EXPECT_EQ(conv, nullptr);
    EXPECT_EQ(block.reason, c.reason);
    EXPECT_STREQ(block.text1, c.text1);
    EXPECT_STREQ(block.text2, c.text2);
    if (c.reason == rrcE_BAD_PROTOCOL_TYPE) {
      EXPECT_EQ(block.arith1, 3);
    }
  }
}

// RTLD_NOLOAD yields a handle only for a library that is already resident. That handle counts as a
// reference, so it is closed again; otherwise the probe itself would keep the module mapped.
bool loaded(const std::string& path) {
  void* lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (lib != nullptr) dlclose(lib);
  return lib != nullptr;
}

// The listener module stays loaded for the life of the process; a test that loaded a stand-in
// under its name counts its loads down to nothing, so that later cases get the real module.
void unloadForGood(const std::string& path) {
  void* entry = nullptr;
  xcsModuleHandle handle = xcsNULL_MODULE;
  if (xcsLoadFunction(path.c_str(), xcsIC_MINI_SUBPOOL, &entry, &handle, xcsLOAD_INSTALL_LIB))
    return;
  // The load above raised the count from 1 to 2 and served only to obtain the handle. One unload
  // gives back that load, the other the load made by the test.
  xcsUnloadFunction(handle);
  xcsUnloadFunction(handle);
}

TEST_F(ConversationLayer, ModuleLackingAnOperationFailsNamingIt) {
  struct Case {
    const char* standIn;
    const char* module;
    uint32_t listener;
    const char* missing;
  };
  const Case cases[] = {
      {"xkfix_tcp_conversation_missing_op", "vdxcctca", 0, "cciTcpCheckConfig"},
      {"xkfix_tcp_listener_missing_op", "vdxcltca", 1, "cciTcpGiveConv"}};
  for (const Case& c : cases) {
    // The stand-in takes the real module's name in the installation's library directory.
    BoundFile standIn(std::string(XK_LIB_DIR) + "/" + c.standIn,
                      std::string(XK_LIB_DIR) + "/" + c.module);
    ASSERT_TRUE(standIn.bound()) << std::strerror(errno);
    ASSERT_FALSE(loaded(standIn.path())) << "the real module is loaded in this process already";
    RERR block = emptyErrorBlock();
    uint32_t count = ccxConversationCount();
    // The operations bound before the missing one end the process if they are called.
    CONV* conv = reinterpret_cast<CONV*>(1);
    EXPECT_EQ(ccxNetworkInit(&parms_, &conv, &block, c.listener), rrcE_NO_COMMS_LIBRARY);
    EXPECT_EQ(conv, nullptr);
    EXPECT_EQ(block.reason, rrcE_NO_COMMS_LIBRARY);
    // The returned reason is the general one; arith1 keeps the module loader's own code, and text1
    // the operation that was not found.
    EXPECT_EQ(block.arith1, int32_t(xecU_I_FUNCTION_NOT_FOUND));
    EXPECT_STREQ(block.text1, c.missing);
    EXPECT_STREQ(block.text2, "TCP/IP");
    EXPECT_EQ(ccxConversationCount(), count);
    EXPECT_FALSE(loaded(std::string(XK_LIB_DIR) + "/vdxcctca")) << "the record's module is released";
    // This runs while standIn is still bound, as it is destroyed only at the end of the iteration.
    if (c.listener) unloadForGood(standIn.path());
  }
}

TEST_F(ConversationLayer, BufferCacheHandsOutOneBufferAgainAndAgain) {
  CONV* conv = open();
  conv->maxSegmentLength = 32766;  // as a connect sets it
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(ccxAllocMem(conv, 1, 100, &first), 0u);
  EXPECT_EQ(first, conv->cachedBuffer);
  // The cached buffer is in use at this point, so the second request must get memory of its own.
  ASSERT_EQ(ccxAllocMem(conv, 1, 100, &second), 0u);
  EXPECT_NE(second, first);
  ccxFreeMem(conv, second);
  ccxFreeMem(conv, first);
  void* again = nullptr;
  // The buffer first handed out for 100 bytes now serves a request for 32766, so a cached buffer
  // must have room for the whole maxSegmentLength, whatever size was asked for first.
  ASSERT_EQ(ccxAllocMem(conv, 1, 32766, &again), 0u);
  EXPECT_EQ(again, first);
  ccxFreeMem(conv, again);
  void* none = reinterpret_cast<void*>(1);
  // Valid lengths run from 1 to maxSegmentLength: 0 and 32767 are refused, and a refusal sets the
  // result to null.
  EXPECT_EQ(ccxAllocMem(conv, 1, 0, &none), rrcE_BAD_PARAMETER);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ccxAllocMem(conv, 1, 32767, &none), rrcE_BAD_PARAMETER);
  ccxFreeConv(conv, 0, 1);
}

TEST_F(ConversationLayer, BadRecordIsRefusedWithoutCallingTheModule) {
  CONV* conv = open();
  conv->eyeCatcher[0] = 'X';
  uint8_t seg[28] = {};
  int32_t retry = 0;
  EXPECT_EQ(ccxSend(conv, 28, seg, &retry), rrcE_BAD_PARAMETER);
  EXPECT_STREQ(block_.text1, "Invalid Handle");
  EXPECT_EQ(ccxFreeConv(conv, 0, 1), rrcE_BAD_PARAMETER);
  // ccxFreeConv refuses a damaged record too, so the eye catcher is restored to let the last call
  // really free it.
  conv->eyeCatcher[0] = 'C';
  ccxFreeConv(conv, 0, 1);
}

TEST_F(ConversationLayer, CloseThenFreeReleasesEverything) {
  uint32_t before = ccxConversationCount();
  CONV* conv = open();
  conv->maxSegmentLength = 32766;
  void* buffer = nullptr;
  ccxAllocMem(conv, 1, 10, &buffer);
  ccxFreeMem(conv, buffer);
  // With a last argument of 0 the call only closes. The record stays valid and counted, which is
  // why conv may still be passed to the calls below.
  EXPECT_EQ(ccxFreeConv(conv, 0, 0), 0u);
  EXPECT_EQ(ccxConversationCount(), before + 1);
  EXPECT_EQ(ccxFreeConv(conv, 0, 0), rrcW_SUPPRESS_FUNCTION);
  EXPECT_STREQ(block_.text1, "Duplicate call to ccxFreeConv()");
  // The free after a close-only call frees the record, its buffer and its module.
  EXPECT_EQ(ccxFreeConv(conv, 0, 1), 0u);
  EXPECT_EQ(ccxConversationCount(), before);
}

TEST_F(ConversationLayer, FirstConversationIgnoresSigpipeForGood) {
  CONV* conv = open();
  ccxFreeConv(conv, 0, 1);
  struct sigaction action;
  // A null new action makes this a pure query. It comes after the free to show that the setting
  // outlasts the conversation.
  sigaction(SIGPIPE, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

TEST_F(ConversationLayer, ManyOpenAndCloseCyclesLeaveNothingBehind) {
  // One full cycle runs before the baseline is taken, so that anything opened once per process is
  // not mistaken for a leak.
  CONV* warm = open();
  ccxFreeConv(warm, 0, 1);
  size_t descriptors = openDescriptors();
  uint32_t count = ccxConversationCount();
  for (int i = 0; i < 10000; ++i) {
    CONV* conv = nullptr;
    ASSERT_EQ(ccxNetworkInit(&parms_, &conv, &block_, 0), 0u);
    conv->maxSegmentLength = 32766;
    void* buffer = nullptr;
    ccxAllocMem(conv, 1, 100, &buffer);
    ccxFreeMem(conv, buffer);
    ASSERT_EQ(ccxFreeConv(conv, 0, 1), 0u);
  }
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(ccxConversationCount(), count);
}

// Without overrides, a positive time is doubled below 60 and raised by 60 from there on; zero and
// negative times give 0. XKRCVBLKTO replaces that rule with a factor (x or X), an addition (+) or
// a plain value, and XKRCVBLKMIN sets a lower limit.
TEST(ConversationTimeOut, ReceiveTimeOutPolicy) {
  struct Case {
    int32_t t;
    const char* to;
    const char* min;
    int32_t expected;
  };
  // At 60 both rules meet: 59 gives 118, 60 gives 120. A minimum of 100 lifts 30 from 60 to 100,
  // while a minimum of 10 changes nothing, and a time of 0 stays 0 even with a minimum. A product
  // too large for the field stops at 2147483647.
  const Case cases[] = {{0, nullptr, "100", 0},  {-5, nullptr, nullptr, 0},
                        {30, nullptr, nullptr, 60}, {59, nullptr, nullptr, 118},
                        {60, nullptr, nullptr, 120}, {300, nullptr, nullptr, 360},
                        {30, "x3", nullptr, 90},   {30, "X3", nullptr, 90},
                        {30, "+5", nullptr, 35},   {30, "45", nullptr, 45},
                        {30, nullptr, "100", 100}, {30, nullptr, "10", 60},
                        {30, "x99999999999", nullptr, 2147483647}};
  for (const Case& c : cases) {
    // Both variables are set or removed for every row, so no row inherits the setting of the one
    // before.
    c.to ? setenv("XKRCVBLKTO", c.to, 1) : unsetenv("XKRCVBLKTO");
    c.min ? setenv("XKRCVBLKMIN", c.min, 1) : unsetenv("XKRCVBLKMIN");
    CONV conv = {};
    // No row expects -7, so a field that was never written shows up as a failure.
    conv.receiveTimeout = -7;
    CONV* p = &conv;
    EXPECT_EQ(ccxSetTimeOut(&p, c.t), 0u);
    EXPECT_EQ(conv.receiveTimeout, c.expected) << c.t << " " << (c.to ? c.to : "-") << " "
                                               << (c.min ? c.min : "-");
  }
  unsetenv("XKRCVBLKTO");
  unsetenv("XKRCVBLKMIN");
}

}  // namespace
