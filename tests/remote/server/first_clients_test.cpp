// Simultaneous first clients of a fresh queue manager: the listener program takes them all at
// once while their server-connection channel is defined automatically, and every one is served.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "end_to_end_fixture.h"
#include "xk_config.h"

namespace e2e {
namespace {

constexpr int kClients = 32;
constexpr int kRounds = 5;

// Starts the example program as a client of the listener on port; its output goes to file.
pid_t startClient(int port, const std::string& file) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    std::string server = "XKSERVER=SYSTEM.DEF.SVRCONN/TCP/127.0.0.1(" + std::to_string(port) + ")";
    char* argv[] = {const_cast<char*>("put_get"), nullptr};
    char* envp[] = {server.data(), nullptr};
    execve(XK_PUT_GET_EXAMPLE, argv, envp);
    _exit(127);
  }
  return child;
}

std::string contents(const std::string& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(FirstClients, ThirtyTwoAtOnceOfAFreshQueueManagerAreAllServed) {
  for (int round = 0; round < kRounds; ++round) {
    const std::string qmgr = "QMF" + std::to_string(round);
    std::string out;
    ASSERT_EQ(0, qmtest::xkqm("create " + qmgr, &out)) << out;
    ASSERT_EQ(0, qmtest::xkqm("start " + qmgr + " --listener", &out)) << out;
    std::istringstream lines(out);
    std::string pid, port;
    std::getline(lines, pid);
    std::getline(lines, port);
    ASSERT_GT(std::atoi(port.c_str()), 0) << out;
    ASSERT_EQ(0, qmtest::xkqm("alter " + qmgr + " qmgr CHANNEL_AUTO_DEF=1", &out)) << out;
    std::vector<pid_t> clients;
    for (int i = 0; i < kClients; ++i)
      clients.push_back(startClient(std::atoi(port.c_str()), XK_DATA_ROOT "/client" + std::to_string(i)));
    for (int i = 0; i < kClients; ++i) {
      int status = 0;
      waitpid(clients[size_t(i)], &status, 0);
      const std::string file = XK_DATA_ROOT "/client" + std::to_string(i);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "round " << round << ", client " << i << ": " << contents(file);
    }
    qmtest::xkqm("stop " + qmgr);
  }
}

}  // namespace
}  // namespace e2e
