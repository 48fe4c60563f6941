/*
 * Tests job control from the outside. The tests fork a process that runs the job-control thread,
 * reach it through the Unix socket named after its process id, send a request and check both the
 * reply and what became of the process. RunningJob owns such a process, and ask() does one
 * exchange on a connection of its own. Tests that must look inside the child share a ThreadBox
 * with it through gBox, which has to be set before the fork. The last tests call cccJobEnd and
 * cccJobKill directly.
 */
#include "job_control.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "holder_liveness.h"
#include "remote/jobs/job_process.h"
#include "return_codes.h"
#include "startup.h"

namespace {

using xktest::RunningJob;

class JobControl : public ::testing::Test {
 protected:
  // Services start in the test process before the body runs, so the processes a test forks come
  // from a parent that has them already.
  void SetUp() override {
    xktest::prepareDataRoot();
    ASSERT_TRUE(xktest::startServices());
  }
  void TearDown() override { xcsTerminate(xcsIC_MINI_SUBPOOL, 7); }

  // Sends one request of `length` bytes to the process and reads the reply.
  static int ask(pid_t pid, uint16_t type, uint32_t thread, cccJobMessage& reply,
                 uint32_t length = cccJOB_REQUEST_LENGTH) {
    // The first code that is not zero is returned, whether from connect, send or receive. Once
    // connected, the socket is released on either outcome. The length travels as an argument, and
    // the request's own length field stays zero here.
    int s = -1;
    if (int rc = cccProcessConnect(pid, &s)) return rc;
    cccJobMessage request = {};
    request.type = type;
    request.threadNumber = thread;
    uint32_t count = 0;
    int rc = cccProcessSend(s, &request, length, &count);
    if (rc == 0) rc = cccProcessReceive(s, &reply, sizeof reply, &count);
    cccProcessDisconnect(s);
    return rc;
  }
};

// One request type with the reply type and result expected for it.
struct RequestCase {
  uint16_t type;
  uint16_t replyType;
  uint32_t result;
};

TEST_F(JobControl, EachRequestTypeGetsItsReply) {
  RunningJob job;
  ASSERT_TRUE(job.up());
  // The unknown types 7 and 0 come back under their own number with a bad-parameter result, while
  // the known ones get their separate reply type. Thread 9999 goes out with each request, but it
  // decides the result just for the end-thread case.
  const RequestCase cases[] = {
      {cccJOB_QUERY, cccJOB_QUERY_REPLY, rrcE_NO_INFORMATION},  // no handler
      {7, 7, rrcE_BAD_PARAMETER},
      {0, 0, rrcE_BAD_PARAMETER},
      {cccJOB_END_THREAD, cccJOB_END_THREAD_REPLY, xecP_E_INVALID_TID},  // no such thread
  };
  for (const RequestCase& c : cases) {
    cccJobMessage reply = {};
    ASSERT_EQ(0, ask(job.pid(), c.type, 9999, reply)) << c.type;
    EXPECT_EQ(reply.length, cccJOB_REPLY_LENGTH) << c.type;
    EXPECT_EQ(reply.type, c.replyType) << c.type;
    EXPECT_EQ(reply.result, c.result) << c.type;
  }
}

// A handler that sends its own reply and returns zero. The struct is 2 + 2 + 4 + 8 = 16 bytes
// without padding, so the text starts at offset 8, where the test looks for it.
int32_t answerWithText(int connection) {
  struct {
    uint16_t length, type;
    uint32_t result;
    char text[8];
  } reply = {0, cccJOB_QUERY_REPLY, 0, "answer"};
  uint32_t sent = 0;
  return cccProcessSend(connection, &reply, sizeof reply, &sent);
}

// A result other than zero, with nothing sent, leaves the reply to the job-control thread.
int32_t declineToAnswer(int) { return 1; }

TEST_F(JobControl, AQueryHandlerAnswersOnTheConnectionOrLeavesTheDefaultReply) {
  {
    RunningJob job(answerWithText);
    ASSERT_TRUE(job.up());
    int s = -1;
    ASSERT_EQ(0, cccProcessConnect(job.pid(), &s));
    for (int i = 0; i < 2; ++i) {  // two requests on one connection
      cccJobMessage request = {};
      request.type = cccJOB_QUERY;
      uint32_t count = 0;
      ASSERT_EQ(0, cccProcessSend(s, &request, cccJOB_REPLY_LENGTH, &count));
      char reply[16] = {};
      ASSERT_EQ(0, cccProcessReceive(s, reply, sizeof reply, &count));
      EXPECT_EQ(16u, count);
      EXPECT_STREQ("answer", reply + 8);
    }
    cccProcessDisconnect(s);
  }
  RunningJob declining(declineToAnswer);
  ASSERT_TRUE(declining.up());
  cccJobMessage reply = {};
  ASSERT_EQ(0, ask(declining.pid(), cccJOB_QUERY, 0, reply));
  EXPECT_EQ(reply.type, cccJOB_QUERY_REPLY);
  EXPECT_EQ(reply.result, rrcE_NO_INFORMATION);
}

// A thread that sleeps until it is ended; its number goes to the test through shared memory.
struct ThreadBox {
  // Written in the job process and read in the test process, hence atomic. A tid of 0 means that
  // the number is not published yet.
  std::atomic<uint32_t> tid{0};
  std::atomic<int> ended{0};
};
ThreadBox* gBox = nullptr;

void sleeper(void*) {
  // The cleanup handler runs when the thread is cancelled inside pause(), so ended becomes 1 just
  // when the thread is really taken down. The pop after the endless loop is never reached, but
  // push and pop are macros that must pair up in one block.
  pthread_cleanup_push([](void*) { gBox->ended = 1; }, nullptr);
  for (;;) pause();
  pthread_cleanup_pop(0);
}

// In the job process: starts the sleeper and publishes its number.
void startSleeper() {
  uint32_t tid = 0;
  CHILD_CHECK(xcsCreateThread(&tid, 2, sleeper, nullptr) == 0);
  gBox->tid = tid;
}

TEST_F(JobControl, EndThreadRequestEndsThatThreadAndTheProcessGoesOn) {
  // The shared record must exist before RunningJob forks; otherwise the child would publish the
  // thread number where the test cannot see it.
  gBox = xktest::sharedRecord<ThreadBox>();
  RunningJob job(nullptr, "jobtest", startSleeper);
  ASSERT_TRUE(job.up());
  ASSERT_TRUE(xktest::eventually([] { return gBox->tid != 0; }));
  cccJobMessage reply = {};
  ASSERT_EQ(0, ask(job.pid(), cccJOB_END_THREAD, gBox->tid, reply));
  EXPECT_EQ(reply.type, cccJOB_END_THREAD_REPLY);
  EXPECT_EQ(reply.result, 0u);
  EXPECT_TRUE(xktest::eventually([] { return gBox->ended == 1; }));
  // Type 7 serves as a probe: it is refused with a reply, and ask() gives 0 for any exchange that
  // is answered.
  EXPECT_EQ(0, ask(job.pid(), 7, 0, reply)) << "the process still serves";
}

TEST_F(JobControl, EndProcessRequestRepliesThenEndsWithCodeFourAndRemovesItsSocket) {
  RunningJob job;
  ASSERT_TRUE(job.up());
  cccJobMessage reply = {};
  ASSERT_EQ(0, ask(job.pid(), cccJOB_END_PROCESS, 0, reply));
  EXPECT_EQ(reply.type, cccJOB_END_PROCESS_REPLY);
  EXPECT_EQ(reply.result, 0u);
  // Taken before reap(), which sets the job's pid to -1; the socket check below still needs the
  // real number.
  pid_t pid = job.pid();
  EXPECT_TRUE(xktest::exitedWith(job.reap(), cccJOB_END_EXIT_CODE));
  EXPECT_FALSE(xktest::socketExists(pid));
}

TEST_F(JobControl, RequestLongerThanTwelveBytesIsRejectedAndTheConnectionClosed) {
  RunningJob job;
  ASSERT_TRUE(job.up());
  int s = -1;
  ASSERT_EQ(0, cccProcessConnect(job.pid(), &s));
  // Built by hand and written raw, so that the bytes reach the process without passing through
  // cccProcessSend. The length field takes the first two bytes and the type the next two.
  uint8_t request[20] = {};
  uint16_t length = 20, type = 7;
  memcpy(request, &length, 2);
  memcpy(request + 2, &type, 2);
  ASSERT_EQ(ssize_t(sizeof request), write(s, request, sizeof request));
  uint8_t reply[8];
  // End of stream gives 0 and a reset connection gives -1; both mean that no reply came.
  EXPECT_LE(read(s, reply, sizeof reply), 0) << "closed without a reply";
  cccProcessDisconnect(s);
  // The reader's own check: a length field above the maximum gives 1.
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  ASSERT_EQ(ssize_t(sizeof request), write(pair[0], request, sizeof request));
  cccJobMessage m = {};
  uint32_t count = 0;
  EXPECT_EQ(1, cccProcessReceive(pair[1], &m, sizeof m, &count));
  close(pair[0]);
  close(pair[1]);
}

TEST_F(JobControl, SocketIsOnlyTheOwnersAndAnotherUsersRequestIsRefused) {
  RunningJob job;
  ASSERT_TRUE(job.up());
  struct stat st;
  ASSERT_EQ(0, lstat(xktest::pipeOf(job.pid()).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  pid_t target = job.pid();
  auto asAnotherUser = [target] {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Both calls need the test to run as root.
    CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0);
    cccJobMessage reply = {};
    return ask(target, 7, 0, reply);
  };
  // The mode keeps another user out...
  EXPECT_TRUE(xktest::exitedWith(xktest::inChild(asAnotherUser), EACCES));
  // ...and where the mode would let one in, the peer's identity still does not: the
  // connection is closed unanswered, so the request's send (EPIPE) or the reply's read fails.
  ASSERT_EQ(0, chmod(xktest::pipeOf(job.pid()).c_str(), 0666));
  // Which call fails depends on timing, so any error code from ask() counts and is turned into
  // exit code 0.
  EXPECT_TRUE(xktest::exitedWith(xktest::inChild([&] { return asAnotherUser() != 0 ? 0 : 1; }), 0));
  cccJobMessage reply = {};
  EXPECT_EQ(0, ask(job.pid(), 7, 0, reply)) << "its own user is still served";
}

TEST_F(JobControl, StaleSocketOfTheSameUserIsReplacedButAnythingElseIsLeftAlone) {
  // Runs in the child before its job-control thread starts, so getpid() gives the very name that
  // thread will want to bind.
  auto staleSocket = [] {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    GetPipeName(getpid(), a.sun_path);
    // A socket that an earlier process with this pid left in /tmp is just as stale.
    unlink(a.sun_path);
    CHILD_CHECK(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    close(s);  // the file stays behind, as after a crash
  };
  RunningJob replaced(nullptr, "jobtest", staleSocket);
  cccJobMessage reply = {};
  EXPECT_TRUE(xktest::eventually([&] { return ask(replaced.pid(), 7, 0, reply) == 0; }));

  auto plainFile = [] { std::ofstream(xktest::pipeOf(getpid())) << "not a socket"; };
  // Forked without RunningJob, whose constructor would wait for a socket that must not appear
  // here.
  pid_t pid = xktest::jobProcess(nullptr, "jobtest", plainFile);
  ASSERT_TRUE(xktest::eventually([pid] {
    std::ifstream in(xktest::pipeOf(pid));
    return in.good();
  }));
  // Nothing signals that the file was left alone, so the process just gets time in which it could
  // have replaced it.
  usleep(200000);
  EXPECT_FALSE(xktest::socketExists(pid));
  std::string text;
  std::getline(std::ifstream(xktest::pipeOf(pid)), text);
  EXPECT_EQ("not a socket", text);
  xktest::killAndReap(pid);
  unlink(xktest::pipeOf(pid).c_str());
}

TEST_F(JobControl, JobEndGivesTheExitCodeOfTheFinalCodesSeverity) {
  // The top hex digit decides: 0 gives exit code 0, 1 gives 10, and 2 and 4 both give 20. The low
  // part does not count, so 0x00009226 still ends with 0.
  const std::pair<xecReturnCode, int32_t> cases[] = {
      {0, 0}, {0x00009226, 0}, {0x10009226, 10}, {0x20000000, 20}, {0x40000000, 20}};
  for (auto [code, exit] : cases) EXPECT_EQ(exit, cccJobEnd(0, code)) << std::hex << code;
}

TEST_F(JobControl, KillNeedsTheRecordedProcessAndItsJobControl) {
  pid_t quiet = xktest::spawn([] {
    for (;;) pause();
    return 0;
  });
  uint32_t stamp = 0;
  // The start stamp is part of a target's identity beside the pid. It is polled until it is no
  // longer zero, since the process has only just been forked.
  ASSERT_TRUE(xktest::eventually([&] { return (stamp = xllStartStamp(xllProcessStartTime(quiet))) != 0; }));
  cccJobTarget noMonitor = {uint32_t(quiet), 1, stamp};
  // With 1 as second argument the kill goes through the target's job-control thread, and this
  // process runs none.
  EXPECT_EQ(rrcE_STOP_NOT_AVAILABLE, cccJobKill(&noMonitor, 1));
  cccJobTarget reused = {uint32_t(quiet), 1, stamp + 1};  // another process under that id
  EXPECT_EQ(rrcE_STOP_NOT_AVAILABLE, cccJobKill(&reused, 0));
  EXPECT_EQ(0, kill(quiet, 0)) << "nothing was killed on the pid alone";
  // With 0 the process itself is ended by a signal, which needs no job control. This comes last
  // because the refusals above need the process alive.
  EXPECT_EQ(0u, cccJobKill(&noMonitor, 0));
  EXPECT_TRUE(WIFSIGNALED(xktest::waitFor(quiet)));
}

TEST_F(JobControl, KillThroughTheMonitorEndsTheAgentThread) {
  gBox = xktest::sharedRecord<ThreadBox>();
  RunningJob job(nullptr, "jobtest", startSleeper);
  ASSERT_TRUE(job.up());
  ASSERT_TRUE(xktest::eventually([] { return gBox->tid != 0; }));
  // Process id, thread number and start stamp together name the agent; here the thread is the
  // sleeper, not the whole process.
  cccJobTarget target = {uint32_t(job.pid()), gBox->tid,
                         xllStartStamp(xllProcessStartTime(job.pid()))};
  EXPECT_EQ(0u, cccJobKill(&target, 1));
  EXPECT_TRUE(xktest::eventually([] { return gBox->ended == 1; }));
  EXPECT_EQ(0, kill(job.pid(), 0));
}

}  // namespace
