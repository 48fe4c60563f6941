// The control command: the files of a queue manager, the stanzas of the machine-wide ini file,
// and the refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "directories.h"
#include "qmgr_fixture.h"
#include "xk_config.h"

namespace qmtest {
namespace {

// A file that cannot be opened gives an empty string, so a check that some text is absent would
// pass for a missing file too.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat looks at a symbolic link itself and not at its target. The result 0 also stands for a path
// that does not exist, which is how the test below sees that a deleted directory is gone.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(QmgrControl, CreateMakesTheDirectoryTreeAndTheStanzas) {
  ASSERT_EQ(0, xkqm("create QM1"));
  ASSERT_EQ(0, xkqm("create QM.TWO"));
  std::string dir = std::string(XK_DATA_ROOT) + "/qmgrs/QM1";
  // The whole tree that the command programs check before they act on a queue manager.
  EXPECT_EQ(0u, zutCheckIfInstalled("QM1", XK_DATA_ROOT));
  // The directory of QM.TWO is named QM!TWO, with the dot replaced, and the check takes the
  // directory's name. The ini stanza keeps both forms.
  EXPECT_EQ(0u, zutCheckIfInstalled("QM!TWO", XK_DATA_ROOT));
  EXPECT_EQ(0770u, modeOf(dir + "/ssem"));
  EXPECT_EQ(0640u, modeOf(dir + "/qm.ini"));
  EXPECT_EQ(0640u, modeOf(std::string(XK_DATA_ROOT) + "/uyl.ini"));
  EXPECT_EQ(0, modeOf(dir + "/qm.ini") & 0007);
  std::string uyl = readFile(std::string(XK_DATA_ROOT) + "/uyl.ini");
  EXPECT_NE(std::string::npos, uyl.find(std::string("DefaultPrefix=") + XK_DATA_ROOT));
  EXPECT_NE(std::string::npos, uyl.find("Name=QM.TWO\n   Prefix=" XK_DATA_ROOT
                                        "\n   Directory=QM!TWO"));
  // The second create must not add a default stanza or take over the existing one: QM1, made
  // first, stays the default.
  size_t first = uyl.find("DefaultQueueManager:");
  ASSERT_NE(std::string::npos, first);
  EXPECT_EQ(std::string::npos, uyl.find("DefaultQueueManager:", first + 1));
  EXPECT_NE(std::string::npos, uyl.find("DefaultQueueManager:\n   Name=QM1"));
  EXPECT_NE(0, xkqm("create QM1")) << "a second create of the same name";
  EXPECT_EQ(0, xkqm("delete QM.TWO"));
  EXPECT_EQ(0, modeOf(std::string(XK_DATA_ROOT) + "/qmgrs/QM!TWO"));
  EXPECT_EQ(std::string::npos, readFile(std::string(XK_DATA_ROOT) + "/uyl.ini").find("QM.TWO"));
}

TEST(QmgrControl, CreateAddsTheDefaultPrefixThatAMachineFileLacks) {
  const std::string path = std::string(XK_DATA_ROOT) + "/uyl.ini";
  // This leaves a machine file that exists but is empty, so create has to add the missing stanza
  // to it. The second create must then find that stanza and not write another.
  std::ofstream(path) << "";
  ASSERT_EQ(0, xkqm("create QM1"));
  ASSERT_EQ(0, xkqm("create QM.TWO"));
  std::string uyl = readFile(path);
  size_t first = uyl.find(std::string("AllQueueManagers:\n   DefaultPrefix=") + XK_DATA_ROOT);
  ASSERT_NE(std::string::npos, first) << uyl;
  EXPECT_EQ(std::string::npos, uyl.find("AllQueueManagers:", first + 1)) << uyl;
}

TEST_F(QmgrTest, RunningQueueManagerIsNeitherStartedTwiceNorDeleted) {
  std::string out;
  // Exit code 2 marks a request that was understood but refused. The listener test below gets 1
  // for options that are malformed.
  EXPECT_EQ(2, xkqm("start QM1", &out));
  EXPECT_EQ(2, xkqm("delete QM1", &out));
  EXPECT_EQ(0600u & modeOf(std::string(XK_DATA_ROOT) + "/qmgrs/QM1/qmgr.sock"), 0600u);
  // Group members may connect to the socket, others may not.
  EXPECT_EQ(0660u, modeOf(std::string(XK_DATA_ROOT) + "/qmgrs/QM1/qmgr.sock") & 0777);
}

TEST_F(QmgrTest, DefinitionsAreCheckedAndSurviveARestart) {
  EXPECT_EQ(2, xkqm("define QM1 local SYSTEM.DEFAULT.LOCAL.QUEUE"));
  EXPECT_EQ(2, xkqm("define QM1 local BAD.Q NO_SUCH_ATTRIBUTE=1"));
  EXPECT_EQ(2, xkqm("define QM1 local BAD.Q BASE_Q_NAME=X")) << "not an attribute of a local queue";
  // A depth of 1 makes the attribute visible after the restart: the first put fits and the second
  // finds the queue full. Raising it to 2 then lets the same put through, without another restart.
  ASSERT_EQ(0, xkqm("define QM1 local KEPT.Q MAX_Q_DEPTH=1"));
  ASSERT_EQ(0, xkqm("stop QM1"));
  startDaemon();
  // The connection is made after the restart, since it has to belong to the new daemon.
  Conn c;
  ASSERT_EQ(kOk, c.put1("KEPT.Q", "a"));
  EXPECT_EQ((Rc{2, XKRC_Q_FULL}), c.put1("KEPT.Q", "b"));
  ASSERT_EQ(0, xkqm("alter QM1 local KEPT.Q MAX_Q_DEPTH=2"));
  EXPECT_EQ(kOk, c.put1("KEPT.Q", "b"));
  EXPECT_EQ(2, xkqm("undefine QM1 local KEPT.Q")) << "a queue with messages";
}

// Whether something accepts TCP connections on the loopback port.
bool accepting(int port) {
  // A refused connection is the expected answer once the listener has ended, so the result is
  // returned and not asserted.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

TEST(QmgrControl, StartWithTheListenerPrintsItsPortAndStopEndsIt) {
  std::string out;
  ASSERT_EQ(0, xkqm("create QM1", &out)) << out;
  // Port 0 and the shortened option are both rejected before anything starts, so the valid start
  // that follows still finds the queue manager stopped.
  EXPECT_EQ(1, xkqm("start QM1 --listener=0", &out));
  EXPECT_EQ(1, xkqm("start QM1 --listen", &out));
  ASSERT_EQ(0, xkqm("start QM1 --listener", &out)) << out;
  std::istringstream lines(out);
  long pid = 0;
  int port = 0;
  // The output holds the daemon's process id and then the listener's port, and the stream
  // extraction skips the line break between them.
  lines >> pid >> port;
  EXPECT_GT(pid, 1);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(accepting(port));
  ASSERT_EQ(0, xkqm("stop QM1", &out)) << out;
  bool ended = false;
  // The listener may end a little after the stop command returns, so the port is tried up to 300
  // times at 10 ms, about three seconds.
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = !accepting(port);
    if (!ended) ::usleep(10000);
  }
  EXPECT_TRUE(ended) << "the listener outlived its queue manager";
}

TEST(QmgrControl, StartWithTheListenerOnAGivenPort) {
  std::string out;
  ASSERT_EQ(0, xkqm("create QM1", &out)) << out;
  // Binding with port 0 lets the kernel pick a free port, and getsockname tells which. The socket
  // is closed before the start so that the listener can bind the same number.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t l = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  const int port = ntohs(a.sin_port);
  ::close(s);
  ASSERT_EQ(0, xkqm("start QM1 --listener=" + std::to_string(port), &out)) << out;
  // The text after the first line break must be the port and nothing more, for example "40001\n".
  EXPECT_EQ(out.substr(out.find('\n') + 1), std::to_string(port) + "\n");
  EXPECT_TRUE(accepting(port));
  // This test does not use the fixture, so it stops the queue manager itself.
  EXPECT_EQ(0, xkqm("stop QM1", &out)) << out;
}

}  // namespace
}  // namespace qmtest
