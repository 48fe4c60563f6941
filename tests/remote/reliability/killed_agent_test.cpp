// Exactly once when a process dies at a chosen point of a batch: the sender, the listener that
// holds the receiver, or QMB's daemon is killed with SIGKILL while the proxy holds the flow
// there; then everything is started again and the sender run until it completes.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "remote/reliability/channel_pair_fixture.h"
#include "segment_header.h"

namespace xk::test {
namespace {

// Where the flow stops, found by the segments themselves.
enum class Point {
  midBatch,             // the first batch's second message has not reached the receiver
  confirmationRequest,  // the sender asked for confirmation; the receiver has not seen it
  answer,               // the receiver committed; its answer has not reached the sender
  senderCommit,         // the answer reached the sender; its queue manager is frozen
};
enum class Victim { sender, listener, receivingQmgr };

struct KillCase {
  const char* name;
  Point point;
  Victim victim;
};

struct Progress {
  bool messageSeen = false;
  bool requestSeen = false;
};

bool confirmationRequest(bool toServer, const std::string& s) {
  const uint8_t type = uint8_t(s[rriTSH_OFFSET_TYPE]), flags = uint8_t(s[rriTSH_OFFSET_CONTROL]);
  return toServer && (flags & rriCTL_ANSWER_REQUESTED) &&
         (type == rriSEG_MESSAGE || type == rriSEG_STATUS);
}

// A rule that holds the flow at the point. For senderCommit it freezes QMA's daemon as the
// answer passes, so that the sender cannot commit before it is killed.
FaultProxy::Rule holdAt(Point point, pid_t qmaDaemon) {
  auto p = std::make_shared<Progress>();
  return [=](int, bool toServer, const std::string& s) {
    using A = FaultProxy::Action;
    const uint8_t type = uint8_t(s[rriTSH_OFFSET_TYPE]);
    const bool message = toServer && type == rriSEG_MESSAGE;
    const bool request = p->messageSeen && confirmationRequest(toServer, s);
    const bool answer = p->requestSeen && !toServer && type == rriSEG_STATUS;
    A action = A::forward;
    switch (point) {
      case Point::midBatch: action = message && p->messageSeen ? A::hold : A::forward; break;
      case Point::confirmationRequest: action = request ? A::hold : A::forward; break;
      case Point::answer: action = answer ? A::hold : A::forward; break;
      case Point::senderCommit:
        if (answer) {
          ::kill(qmaDaemon, SIGSTOP);
          action = A::disarm;
        }
        break;
    }
    p->messageSeen = p->messageSeen || message;
    p->requestSeen = p->requestSeen || request;
    return action;
  };
}

// Whether the process is stopped by a signal.
bool stopped(pid_t pid) {
  char path[64], state = 0;
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  // The state follows the command name in parentheses, which holds no ") " here.
  if (std::fscanf(f, "%*d (%*[^)]) %c", &state) != 1) state = 0;
  std::fclose(f);
  return state == 'T';
}

// Waits for the child's end (its exit code, or -1 when a signal ended it); kills it when it has
// not ended within the time, and gives -2 then.
int endWithin(pid_t child, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -2;
}

class KilledAgentTest : public ChannelPairTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledAgentTest, RestartedChannelDeliversEachMessageOnce) {
  const KillCase& c = GetParam();
  Load load;
  putLoad(load);
  const pid_t qmaDaemon = sendingQmgr();
  route(holdAt(c.point, qmaDaemon));
  pid_t sender = startSender();
  bool reached = false;
  if (c.point == Point::senderCommit) {
    // The answer passed and the queue manager of the sender is frozen: the sender is between
    // the answer and its commit.
    for (int i = 0; i < 2000 && !reached; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      reached = stopped(qmaDaemon);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else {
    reached = proxy_->waitHeld(20000);
  }
  switch (c.victim) {
    case Victim::sender: ::kill(sender, SIGKILL); break;
    case Victim::listener: killListener(); break;
    case Victim::receivingQmgr: killReceivingQmgr(); break;
  }
  ::kill(qmaDaemon, SIGCONT);
  proxy_->release();
  // A sender that outlives the kill sees its link closed and ends by itself.
  const int senderEnd = endWithin(sender, 20000);
  if (c.victim != Victim::sender) EXPECT_GE(senderEnd, 0) << "the sender did not end by itself";
  ASSERT_TRUE(reached) << "the flow never reached " << c.name;
  if (c.victim == Victim::listener) restartListener();
  if (c.victim == Victim::receivingQmgr) restartReceivingQmgr();
  EXPECT_GT(runUntilComplete(), 0) << "the channel did not complete after the kill";
  expectExactlyOnce(load);
}

INSTANTIATE_TEST_SUITE_P(
    Points, KilledAgentTest,
    ::testing::Values(KillCase{"SenderMidBatch", Point::midBatch, Victim::sender},
                      KillCase{"SenderAfterConfirmationRequest", Point::confirmationRequest, Victim::sender},
                      KillCase{"SenderAfterReceiverCommit", Point::answer, Victim::sender},
                      KillCase{"SenderBeforeItsCommit", Point::senderCommit, Victim::sender},
                      KillCase{"ListenerMidBatch", Point::midBatch, Victim::listener},
                      KillCase{"ListenerAfterConfirmationRequest", Point::confirmationRequest, Victim::listener},
                      KillCase{"ListenerAfterReceiverCommit", Point::answer, Victim::listener},
                      KillCase{"ListenerAfterAnswer", Point::senderCommit, Victim::listener},
                      KillCase{"ReceivingQmgrBeforeItsCommit", Point::confirmationRequest,
                               Victim::receivingQmgr}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xk::test
