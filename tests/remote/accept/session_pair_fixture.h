// A running queue manager with its listener program, a server-connection channel defined for
// the case, and a client of libxkic connecting to it with a definition of its own that names
// exits of the scripted exit library. Each exit call, on either side, is a line of the log.
#ifndef XK_TESTS_REMOTE_ACCEPT_SESSION_PAIR_FIXTURE_H
#define XK_TESTS_REMOTE_ACCEPT_SESSION_PAIR_FIXTURE_H

#include <string>
#include <vector>

#include "platform/qmgr_fixture.h"
#include "xkc.h"
#include "remote/accept/exit_log.h"
#include "xkcd.h"

namespace pair {

// The exits of a client's definition: names and user data in the arrays of the application's
// form, one of each kind at most; an empty name names none.
struct ClientExitSet {
  std::string send, sendData, receive, receiveData, security, securityData;
  bool sendArraysMissing = false;  // a send exit counted, its arrays not given
};

// What a client proposes beyond its exits.
struct ClientValues {
  int32_t maxMsgLength = 4194304;
  int32_t heartbeat = 300;
  int32_t nonPersistentSpeed = XKNPMS_NORMAL;
};

class SessionPair : public qmtest::QmgrTest {
 protected:
  void SetUp() override;
  // The scripted exit's entry point, as an exit name.
  static std::string scriptedExit();
  // Defines the server-connection channel the client calls, with FIELD=VALUE settings.
  void defineServerChannel(const std::vector<std::string>& settings);
  // Connects with a definition of the channel; the connection's handle goes to hconn_.
  qmtest::Rc connect(const ClientExitSet& exits, const ClientValues& values = {});
  qmtest::Rc disconnect();
  // A put and a get of one message on the default local queue over the connection.
  void putAndGet(const std::string& text);
  // Takes the next message of the queue (none waited for) over the connection.
  qmtest::Rc takeMessage(const std::string& queue, std::string& data, XKMD& md);
  std::vector<ExitCall> exitCalls(const std::string& tag = "*") const { return readExitLog(kExitLog, tag); }
  std::string exitLog() const { return exitLogText(kExitLog); }

  static constexpr char kChannel[] = "PAIR.SVRCONN";
  std::string channel_ = kChannel;  // the channel the client's definition names
  int port_ = 0;
  int32_t hconn_ = -1;

 private:
  XKCD cd_;
  // The exit arrays the definition points to while the connection lives.
  char sendName_[XK_EXIT_NAME_LENGTH], sendData_[XK_EXIT_DATA_LENGTH];
  char receiveName_[XK_EXIT_NAME_LENGTH], receiveData_[XK_EXIT_DATA_LENGTH];
};

}  // namespace pair

#endif
