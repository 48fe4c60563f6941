// libxkm against a queue manager whose replies stop after the completion code and reason: no
// call takes the missing fields for zeros and reports success.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "names.h"
#include "wire.h"
#include "xk_config.h"
#include "xkm.h"

namespace {

// Listens where queue manager SHORT's socket belongs; answers the connect in full and every
// later request with a bare 0/0.
class ShortReplyQmgr {
 public:
  // The socket is bound and listening before the thread starts, so a connect made right after
  // construction finds it and waits in the backlog until serve accepts it.
  ShortReplyQmgr() {
    std::string dir = std::string(XK_DATA_ROOT) + "/qmgrs";
    ::mkdir(dir.c_str(), 0770);
    ::mkdir(xkqm::qmgrPath("SHORT").c_str(), 0770);
    std::string path = xkqm::socketPath("SHORT");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The length includes the terminating zero, and the whole has to fit in sun_path, because
    // memcpy does not check it.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // Joins first, because serve still uses the listener until it has accepted. The thread ends only
  // when receiving or sending a frame fails, so the client must have ended its connection before
  // this runs, or the join keeps waiting.
  ~ShortReplyQmgr() {
    thread_.join();
    ::close(listener_);
  }

 private:
  void serve() {
    int fd = ::accept(listener_, nullptr, nullptr);
    std::vector<uint8_t> request;
    while (xkqm::recvFrame(fd, request)) {
      xkqm::FrameWriter reply;
      // The connect gets these same two integers, and they are enough for XKCONN to report
      // success; the later calls need more fields than that.
      reply.i32(XKCC_OK).i32(XKRC_NONE);
      if (!xkqm::sendFrame(fd, reply.finish())) break;
    }
    ::close(fd);
  }
  int listener_ = -1;
  std::thread thread_;
};

TEST(ShortReplies, AreBrokenConnectionsNotSuccess) {
  ShortReplyQmgr qmgr;
  char name[48];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, "SHORT", 5);
  int32_t hconn = -1, cc = -1, reason = -1;
  XKCONN(name, &hconn, &cc, &reason);
  ASSERT_EQ(cc, XKCC_OK);

  XKOD od = XKOD_DEFAULT;
  std::memset(od.ObjectName, ' ', 48);
  std::memcpy(od.ObjectName, "Q", 1);
  // 77 and -5 (the depth below) are marks that no reply carries: if a call took a missing field
  // for zero, the variable would turn to 0 instead of keeping its mark.
  int32_t hobj = 77;
  XKOPEN(hconn, &od, XKOO_OUTPUT, &hobj, &cc, &reason);
  EXPECT_EQ(cc, XKCC_FAILED);
  EXPECT_EQ(reason, XKRC_CONNECTION_BROKEN);
  EXPECT_EQ(hobj, 77);

  XKMD md = XKMD_DEFAULT;
  XKPMO pmo = XKPMO_DEFAULT;
  // The open gave no handle, so 1 is made up. The reason must still be the broken connection.
  XKPUT(hconn, 1, &md, &pmo, 1, const_cast<char*>("x"), &cc, &reason);
  EXPECT_EQ(cc, XKCC_FAILED);
  EXPECT_EQ(reason, XKRC_CONNECTION_BROKEN);

  XKPUT1(hconn, &od, &md, &pmo, 1, const_cast<char*>("x"), &cc, &reason);
  EXPECT_EQ(cc, XKCC_FAILED);
  EXPECT_EQ(reason, XKRC_CONNECTION_BROKEN);

  int32_t selector = XKIA_CURRENT_Q_DEPTH, depth = -5;
  XKINQ(hconn, 1, 1, &selector, 1, &depth, 0, nullptr, &cc, &reason);
  EXPECT_EQ(cc, XKCC_FAILED);
  EXPECT_EQ(reason, XKRC_CONNECTION_BROKEN);
  EXPECT_EQ(depth, -5);

  // Ends the client's side before qmgr is destroyed, since its destructor waits for serve to
  // finish.
  XKDISC(&hconn, &cc, &reason);
}

}  // namespace
