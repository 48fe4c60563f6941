/*
 * Tests calls to a workload exit in two modes: fast, where the requester's own process runs the
 * function, and safe, where the request goes through a block in shared memory to a forked serving
 * process. A test that makes calls opens the control set first and then starts the server, which
 * connects to that set. Script keeps the exit's command and its call counters in the user area,
 * which is carried to the server and back, so the counters hold in both modes. Further tests cover
 * the size and return of request blocks, the checks on a block before it is used, and what
 * requesters get when the server is slow, killed or absent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cs/child_process.h"
#include "event_sem.h"
#include "workload_fixture.h"

namespace {

using namespace xk::cache;
using namespace xk::workload;
using xktest::Script;
using xktest::WorkloadCache;
using xktest::workloadParms;

constexpr xecReturnCode kSuppressFunction = 0x10809909u;
constexpr xecReturnCode kRequestFailed = 0x108008DAu;
constexpr uint32_t kSliceMs = 50;

class WorkloadExit : public WorkloadCache {
 protected:
  void SetUp() override {
    WorkloadCache::SetUp();
    // Short slices let a requester notice a dead server quickly; 30000 ms keeps the slow-server
    // warning away from tests that do not ask for it.
    rfiSetWLMWaitForTest(kSliceMs, 30000);
    b_ = addQmgr("QMB", "QMB_ID", "TO.QMB");
    c_ = addQmgr("QMC", "QMC_ID", "TO.QMC");
    qb_ = addQueue("CQ", "QMB_ID");
    qc_ = addQueue("CQ", "QMC_ID");
  }
  // Makes one call with QMB and QMC as destinations 1 and 2. DestinationChosen is set to 1 first,
  // as the choice already made, so a 1 afterwards means that the exit kept it or asked for it.
  // Pass p to read the answer; without it the parameters are lost on return.
  xecReturnCode call(Script& script, bool fast, XKWXP* p = nullptr) {
    XKWXP local = workloadParms();
    if (p == nullptr) p = &local;
    RFXWLMCTX x = exitContext(script, fast);
    void* d[] = {b_, c_};
    void* q[] = {qb_, qc_};
    p->DestinationChosen = 1;
    return rfxCallWLM(&x, p, 0, 2, d, q);
  }
  // Error-log entries with this message prefix, in every file of the subpool's log.
  int logged(const std::string& text) {
    int n = 0;
    for (const char* dir : {XK_DATA_ROOT "/errors/", XK_DATA_ROOT "/qmgrs/QM1/errors/"})
      for (const char* f : {"VDXERR01.LOG", "VDXERR02.LOG", "VDXERR03.LOG"}) {
        std::ifstream in(std::string(dir) + f);
        std::stringstream s;
        // A missing or empty file inserts no characters, which only sets the stream's failbit;
        // str() is then empty and the file counts as 0.
        s << in.rdbuf();
        std::string all = s.str();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      }
    return n;
  }
  ClqmgrRecord *b_ = nullptr, *c_ = nullptr;
  ClqRecord *qb_ = nullptr, *qc_ = nullptr;
};

TEST_F(WorkloadExit, AFastContextWithoutAnEntryReturnsAtOnce) {
  makeControl(kFastMode);
  Script script('k', 2);
  // Built by hand because exitContext would fill in the function for fast mode. Without one there
  // is nothing to run: the call succeeds, keeps the choice and needs no server.
  RFXWLMCTX x{nullptr, control_, header_, script.area};
  XKWXP p = workloadParms();
  p.DestinationChosen = 1;
  void* d[] = {b_, c_};
  EXPECT_EQ(0u, rfxCallWLM(&x, &p, 0, 2, d, nullptr));
  EXPECT_EQ(1, p.DestinationChosen);
  EXPECT_EQ(0u, script.calls());
}

TEST_F(WorkloadExit, ResponsesInBothModes) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "safe");
    makeControl(fast ? kFastMode : 0);
    // Fast mode has no server; stopServer ignores -1, so the end of the loop body is the same for
    // both modes.
    pid_t server = fast ? -1 : startServer();
    struct Case {
      char command;
      uint8_t argument;
      xecReturnCode rc;
      int32_t chosen;
    } cases[] = {{'k', 2, 0, 2}, {0, 0, 0, 1}, {'f', 0, kSuppressFunction, 1}, {'k', 1, 0, 1}};
    // One script serves all four cases, so the totals after the loop also show that its counters
    // survive from call to call.
    Script script;
    for (const Case& k : cases) {
      script.area[0] = uint8_t(k.command);
      script.area[1] = k.argument;
      XKWXP p = workloadParms();
      EXPECT_EQ(k.rc, call(script, fast, &p)) << k.command;
      EXPECT_EQ(k.chosen, p.DestinationChosen) << k.command;
    }
    EXPECT_EQ(4u, script.calls());  // the user area travels with each call and back
    EXPECT_EQ(1u, script.inits());
    EXPECT_EQ(2u, script.lastCount());
    stopServer(server);
    // The fixture holds one control set at a time, so this one goes, after its server, before the
    // next mode opens another. Clearing control_ keeps TearDown from destroying it again.
    ASSERT_EQ(0u, xkwlm::destroyControl(control_, wlmSet_));
    control_ = nullptr;
  }
}

TEST_F(WorkloadExit, AfterSuppressExitNoProcessCallsIt) {
  for (bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "safe");
    makeControl(fast ? kFastMode : 0);
    pid_t server = fast ? -1 : startServer();
    Script stop('s');
    EXPECT_EQ(0u, call(stop, fast));
    // The call that carries the 's' still succeeds; its lasting effect is this bit in the shared
    // control block, where other processes find it.
    EXPECT_NE(0u, control_->flags & kSuppressed);
    Script again('k', 2);
    // The child attaches the cache and connects to the set afresh, so nothing remembered in this
    // process can explain the result. The choice must still succeed there with the exit left out.
    int status = xktest::inChild([&] {
      RWRK ctx{};
      void* h = xktest::attachInChild(&ctx);
      RFXWLMCB* c = nullptr;
      HSHMEMS set{};
      CHILD_CHECK(xkwlm::connectControl(ctx.subpool, &c, &set) == 0);
      RFXWLMCTX x{fast ? ScriptedWorkloadExit : nullptr, c, static_cast<CacheHandle*>(h)->header,
                  again.area};
      XKWXP p = workloadParms();
      void* qmgr = nullptr;
      void* queue = nullptr;
      uint32_t options = 0;
      int32_t qs = 0, ws = 0;
      CHILD_CHECK(rfxChooseQ(&ctx, h, xktest::blank("CQ").c_str(), &x, &p, &qmgr, &queue,
                             &options, &qs, &ws) == 0);
      CHILD_CHECK(again.calls() == 0);
      return 0;
    });
    EXPECT_TRUE(xktest::exitedWith(status, 0));
    stopServer(server);
    ASSERT_EQ(0u, xkwlm::destroyControl(control_, wlmSet_));
    control_ = nullptr;
  }
}

TEST_F(WorkloadExit, ARequestGetsABlockOfItsSizeRoundedTo256) {
  makeControl(0);
  startServer();
  std::vector<char> data(4000, 'm');
  XKMD md = XKMD_DEFAULT;
  XKWXP p = workloadParms();
  p.MsgDescPtr = &md;
  p.MsgBufferPtr = data.data();
  p.MsgLength = 4000;
  p.MsgBufferLength = 4000;
  ClqmgrRecord* d3 = addQmgr("QMD", "QMD_ID", "TO.QMD");
  Script init;
  ASSERT_EQ(0u, call(init, false));
  // The initialisation call made a block of 680 bytes rounded up.
  EXPECT_EQ(768u, xkwlm::requestBlocks(control_));
  // The argument of 'z' counts tenths of a second, so the exit is busy for about 500 ms. The call
  // therefore runs on its own thread while this one measures after 200 ms.
  Script script('z', 5);
  std::thread requester([&] {
    RFXWLMCTX x = exitContext(script, false);
    void* d[] = {b_, c_, d3};
    EXPECT_EQ(0u, rfxCallWLM(&x, &p, 0, 3, d, nullptr));
  });
  usleep(200000);  // inside the exit: 4704 bytes needed, a block of 4864 made
  // 4704 bytes need 19 units of 256, which is 4864; the first block's 680 needed three, which is
  // 768. Both blocks exist at this moment.
  EXPECT_EQ(768u + 4864u, xkwlm::requestBlocks(control_));
  requester.join();
  EXPECT_EQ(1u, script.calls());
  // Larger than 2080 bytes and made for one call: the server gives it back.
  xcsPostEventSem(control_->wake);
  // The block is given back in the server process, so poll for about a second, 100 times 10 ms,
  // rather than check once.
  for (int i = 0; i < 100 && xkwlm::requestBlocks(control_) > 768; ++i) usleep(10000);
  EXPECT_EQ(768u, xkwlm::requestBlocks(control_));
}

TEST_F(WorkloadExit, LargeRequestsLeaveTheSetAtItsSize) {
  makeControl(0);
  startServer();
  std::vector<char> data(64 * 1024, 'L');
  Script script;
  uint32_t before = 0;
  for (int i = 0; i < 1000; ++i) {
    XKWXP p = workloadParms();
    p.MsgBufferPtr = data.data();
    p.MsgLength = int32_t(data.size());
    ASSERT_EQ(0u, call(script, false, &p)) << i;
    // Taken after the first call, when its block may still exist; the final comparison then says
    // that 1000 calls leave no more behind than one did.
    if (i == 0) before = xkwlm::requestBlocks(control_);
  }
  // Blocks of withdrawn large requests go back at the server's next pass.
  xcsPostEventSem(control_->wake);
  for (int i = 0; i < 100 && xkwlm::requestBlocks(control_) > 768; ++i) usleep(10000);
  EXPECT_LE(xkwlm::requestBlocks(control_), before);
  EXPECT_EQ(1000u, script.calls());
}

TEST_F(WorkloadExit, RelocationChecksTheBlockAndMapsItForTheReader) {
  std::vector<uint8_t> bytes(1024, 0);
  auto* r = reinterpret_cast<RFXWLMRQ*>(bytes.data());
  // Builds a valid block: after the fixed part come four 32-bit offsets from the cache header,
  // first the two queue managers, then their queues, followed by 100 bytes of data.
  auto fresh = [&] {
    std::fill(bytes.begin(), bytes.end(), 0);
    std::memcpy(r->eye, "ZLWR", 4);
    r->size = 1024;
    r->parameters.DestinationCount = 2;
    auto* array = reinterpret_cast<uint32_t*>(bytes.data() + kRequestFixed);
    array[0] = offsetOf(handle(), b_);
    array[1] = offsetOf(handle(), c_);
    array[2] = offsetOf(handle(), qb_);
    array[3] = offsetOf(handle(), qc_);
    r->queuesCopied = 1;
    r->dataCopied = 1;
    r->parameters.MsgLength = 100;
  };
  void* d[8];
  void* q[8];
  XKWXP native{};
  fresh();
  ASSERT_EQ(0u, rfxFixupWLMParms(r, 1024, header_, &native, d, q, 8));
  // The offsets become addresses in the caller's arrays d and q, so the native parameters point
  // there and not into the block.
  EXPECT_EQ(d, native.DestinationArrayPtr);
  EXPECT_EQ(b_, d[0]);
  EXPECT_EQ(qc_, q[1]);
  // The data follows the four offsets of 4 bytes each, hence 16. No descriptor was copied, so none
  // lies between them and its pointer is null.
  EXPECT_EQ(bytes.data() + kRequestFixed + 16, native.MsgBufferPtr);
  EXPECT_EQ(nullptr, native.MsgDescPtr);

  // native still holds the pointers of the previous call, so the nulls below show that a count of
  // 0 resets them.
  r->parameters.DestinationCount = 0;
  ASSERT_EQ(0u, rfxFixupWLMParms(r, 1024, header_, &native, d, q, 8));
  EXPECT_EQ(nullptr, native.DestinationArrayPtr);
  EXPECT_EQ(nullptr, native.QArrayPtr);

  // Each case spoils one thing: a field of the request first, then single offsets, where index 1
  // is a queue manager's and index 2 the first queue's.
  struct Bad {
    const char* what;
    void (*spoil)(RFXWLMRQ*, uint8_t*);
  } bad[] = {
      {"eye", [](RFXWLMRQ* r, uint8_t*) { r->eye[0] = 'X'; }},
      {"size", [](RFXWLMRQ* r, uint8_t*) { r->size = 1000; }},
      {"count", [](RFXWLMRQ* r, uint8_t*) { r->parameters.DestinationCount = 100; }},
      {"data", [](RFXWLMRQ* r, uint8_t*) { r->parameters.MsgLength = 400; }},
      {"flag", [](RFXWLMRQ* r, uint8_t*) { r->descriptorCopied = 7; }},
      {"offset", [](RFXWLMRQ*, uint8_t* b) { reinterpret_cast<uint32_t*>(b + kRequestFixed)[1] = 0xFFFFFF00u; }},
      {"header", [](RFXWLMRQ*, uint8_t* b) { reinterpret_cast<uint32_t*>(b + kRequestFixed)[2] = 8; }},
  };
  for (const Bad& k : bad) {
    // Restores the block before each case; otherwise it could be refused for an earlier fault and
    // prove nothing about its own.
    fresh();
    k.spoil(r, bytes.data());
    EXPECT_NE(0u, rfxFixupWLMParms(r, 1024, header_, &native, d, q, 8)) << k.what;
  }
  fresh();
  // The block is valid, but two destinations do not fit arrays of one entry; this check keeps d
  // and q from being written past their end.
  EXPECT_NE(0u, rfxFixupWLMParms(r, 1024, header_, &native, d, q, 1)) << "capacity";
}

TEST_F(WorkloadExit, ASlowServerIsWarnedAboutAndStillAnswers) {
  // Brings the warnings inside the one-second exit. The gaps double: 300 ms, then 600 more makes
  // 900, then 1200 more would make 2100, after the answer has come.
  rfiSetWLMWaitForTest(20, 300);
  makeControl(0);
  startServer();
  Script init;
  ASSERT_EQ(0u, call(init, false));
  Script slow('z', 10);  // a second
  XKWXP p = workloadParms();
  EXPECT_EQ(0u, call(slow, false, &p));
  // Warnings at 300 and 900 ms of waiting, none at 2100.
  EXPECT_EQ(2, logged("VDX7211: "));
}

TEST_F(WorkloadExit, AKilledServerFailsItsRequestersWithinTwoSlicesAndARestartServes) {
  makeControl(0);
  pid_t server = startServer();
  Script init;
  ASSERT_EQ(0u, call(init, false));
  constexpr int kRequesters = 4;
  std::vector<pid_t> kids;
  // The children get offsets, not pointers, because each attaches the cache itself and may have it
  // at another address.
  uint32_t atB = offsetOf(handle(), b_), atC = offsetOf(handle(), c_);
  for (int i = 0; i < kRequesters; ++i) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      RWRK ctx{};
      void* h = xktest::attachInChild(&ctx);
      rfiSetWLMWaitForTest(kSliceMs, 30000);
      RFXWLMCB* c = nullptr;
      HSHMEMS set{};
      CHILD_CHECK(xkwlm::connectControl(ctx.subpool, &c, &set) == 0);
      Script inExit('z', 100);  // ten seconds inside the exit
      uint8_t* base = reinterpret_cast<uint8_t*>(static_cast<CacheHandle*>(h)->header);
      RFXWLMCTX x{nullptr, c, base, inExit.area};
      XKWXP p = workloadParms();
      void* d[] = {base + atB, base + atC};  // in this process's mapping
      xecReturnCode rc = rfxCallWLM(&x, &p, 0, 2, d, nullptr);
      // The child reports through its exit status alone; _exit skips the exit handlers and stream
      // flushing inherited from the test process.
      _exit(rc == kRequestFailed ? 0 : 1);
    }
    kids.push_back(pid);
  }
  usleep(300000);  // the first is inside the exit, the others queued behind it
  // Taken before the kill, so the time to reap the server counts towards the limit as well.
  auto killed = std::chrono::steady_clock::now();
  stopServer(server);
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(xktest::exitedWith(status, 0));
  }
  auto took = std::chrono::steady_clock::now() - killed;
  // Two slices of 50 ms and 200 ms of slack make 300 ms for all four, far less than the ten
  // seconds the exit would take, so no requester can have waited for it.
  EXPECT_LT(took, std::chrono::milliseconds(2 * kSliceMs + 200));
  // Each requester logged the end of the server (the log's writes may land a moment later).
  for (int i = 0; i < 200 && logged("VDX7212: ") < kRequesters; ++i) usleep(10000);
  EXPECT_EQ(logged("VDX7212: "), kRequesters);

  // The new server takes over the same control set, on which the killed one left requests
  // unanswered, and must serve a fresh call.
  startServer();
  Script after('k', 2);
  XKWXP p = workloadParms();
  EXPECT_EQ(0u, call(after, false, &p));
  EXPECT_EQ(2, p.DestinationChosen);
}

TEST_F(WorkloadExit, NoServerAtAllFailsTheCall) {
  makeControl(0);
  Script script;
  // With no server ever started the requester gets the same code as when its server is killed.
  EXPECT_EQ(kRequestFailed, call(script, false));
}

}  // namespace
