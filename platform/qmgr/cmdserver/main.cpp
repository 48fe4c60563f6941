// xkcmdsv: the command server of the queue-manager stand-in.
//
//   xkcmdsv QMGR [OPTION...]
//
// Holds SYSTEM.ADMIN.COMMAND.QUEUE open for input and answers each command message on the
// request's reply queue: messages of type 2 (reply), format "XKADMIN ", encoding 546, the
// request's character set, correlation identifier the request's message identifier; one
// response per object that the command names, Control 1 on the last only. It inquires the
// queue manager (command 2), queues by name or 'PREFIX*' with an optional queue type (13),
// processes (7) and namelists (36); a name that matches nothing gets one failed response
// (2085), any other command one of 4107. The options (answers.h) shape the answers for tests.
// It names itself in "xkcmdsv.pid" in the queue manager's directory once it reads the queue,
// and ends when the queue manager stops or on SIGTERM. Exit codes: 0 ended, 1 usage, 2 failed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "answers.h"
#include "control_request.h"
#include "names.h"
#include "pid_file.h"
#include "xkm.h"

using namespace xkcmd;

namespace {

constexpr size_t kFirstBuffer = 64 * 1024;

int failed(const std::string& text) {
  std::fprintf(stderr, "xkcmdsv: %s\n", text.c_str());
  return 2;
}

// One response on the request's reply queue.
void respond(int32_t hconn, const XKMD& request, const std::vector<uint8_t>& message,
             bool stray) {
  XKOD od = XKOD_DEFAULT;
  std::memcpy(od.ObjectName, request.replyToQueueName, sizeof od.ObjectName);
  std::memcpy(od.ObjectQMgrName, request.replyToQueueManagerName, sizeof od.ObjectQMgrName);
  XKMD md = XKMD_DEFAULT;
  md.messageType = XKMT_REPLY;
  md.encoding = 546;
  md.characterSet = request.characterSet;
  md.persistence = XKPER_NOT_PERSISTENT;
  std::memcpy(md.format, "XKADMIN ", 8);
  std::memcpy(md.correlationId, request.messageId, sizeof md.correlationId);
  if (stray) md.correlationId[0] ^= 0xFF;
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.options = XKPMO_NO_SYNCPOINT;
  int32_t cc, rc;
  XKPUT1(hconn, &od, &md, &pmo, int32_t(message.size()), const_cast<uint8_t*>(message.data()),
         &cc, &rc);
  if (cc == XKCC_FAILED) std::fprintf(stderr, "xkcmdsv: a response was not put: reason %d\n", rc);
}

// Gets the next command message; false when the queue manager ends the wait.
bool nextCommand(int32_t hconn, int32_t hobj, XKMD& md, std::vector<uint8_t>& buffer,
                 int32_t& length) {
  for (;;) {
    md = XKMD_DEFAULT;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = XKGMO_WAIT | XKGMO_NO_SYNCPOINT;
    gmo.waitInterval = XKWI_UNLIMITED;
    int32_t cc, rc;
    XKGET(hconn, hobj, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &cc, &rc);
    if (rc == XKRC_TRUNCATED_MSG_FAILED && size_t(length) > buffer.size()) {
      buffer.resize(size_t(length));
      continue;
    }
    if (cc == XKCC_FAILED) return false;
    return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xkcmdsv QMGR [OPTION...]\n");
    return 1;
  }
  const std::string qmgr = argv[1];
  Options options;
  std::string error;
  if (!parseOptions(std::vector<std::string>(argv + 2, argv + argc), options, error))
    return failed("unknown option " + error);
  char name[48];
  xkqm::padded(name, sizeof name, qmgr);
  int32_t hconn = -1, hobj = -1, cc, rc;
  XKCONN(name, &hconn, &cc, &rc);
  if (cc == XKCC_FAILED) return failed("cannot connect: reason " + std::to_string(rc));
  XKOD od = XKOD_DEFAULT;
  xkqm::padded(od.ObjectName, sizeof od.ObjectName, "SYSTEM.ADMIN.COMMAND.QUEUE");
  XKOPEN(hconn, &od, XKOO_INPUT_SHARED | XKOO_FAIL_IF_QUIESCING, &hobj, &cc, &rc);
  if (cc == XKCC_FAILED) return failed("cannot open the command queue: reason " + std::to_string(rc));
  const std::string pidFile = xkqm::qmgrPath(qmgr) + "/xkcmdsv.pid";
  if (!xkqm::writePidFile(pidFile)) return failed(pidFile + " cannot be written");

  auto list = [&](int32_t type, const std::string& pattern) {
    return xkqm::listObjects(qmgr, type, pattern);
  };
  std::vector<uint8_t> buffer(kFirstBuffer);
  int32_t sent = 0, length = 0;
  XKMD md;
  while (nextCommand(hconn, hobj, md, buffer, length)) {
    PcfMessage command;
    if (std::memcmp(md.format, "XKADMIN ", 8) != 0 || !readPcf(buffer.data(), size_t(length), command))
      continue;  // not a command: nothing to answer
    if (options.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.delayMs));
    for (int32_t i = 0; i < options.strays; ++i)
      respond(hconn, md, writePcf(answerCommand(command, list, md.characterSet).back()), true);
    for (const std::vector<uint8_t>& response :
         shapeSet(answerCommand(command, list, md.characterSet), options)) {
      respond(hconn, md, response, false);
      if (++sent == options.dieAfter) ::raise(SIGKILL);
    }
  }
  ::unlink(pidFile.c_str());
  XKCLOSE(hconn, &hobj, XKCO_NONE, &cc, &rc);
  XKDISC(&hconn, &cc, &rc);
  return 0;
}
