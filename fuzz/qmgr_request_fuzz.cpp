// The queue-manager stand-in's socket protocol: any sequence of request frames on one
// connection, run against a fresh queue manager. Every field is read inside its frame, a
// malformed request ends the connection, and no request crashes the daemon. The input is a
// list of frames ("u16 length, frame" each); a get's wait option is cleared, since no message
// would end the wait.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "byte_codec.h"
#include "dispatch.h"
#include "fuzz_input.h"
#include "names.h"
#include "queue_manager.h"
#include "wire.h"
#include "xk_config.h"

namespace {

const char kQmgr[] = "FUZZ";
// Where a get request holds its get-message options' option word: after the verb, the object
// handle, the message descriptor and the options' identifier and version.
constexpr size_t kGetOptionsAt = 4 + 4 + 364 + 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ::mkdir(XK_DATA_ROOT "/qmgrs", 0770);
  std::string dir = xkqm::qmgrPath(kQmgr);
  ::mkdir(dir.c_str(), 0770);
  ::unlink((dir + "/journal").c_str());
  xkqm::QueueManager qm(kQmgr, dir);
  if (!qm.start()) return 0;
  xkqm::Session s;
  s.connection.id = 1;
  for (std::vector<uint8_t>& request : xk::fuzz::lengthPrefixedPieces(data, size)) {
    if (request.size() >= 4 && xk::load_le32(request.data()) == uint32_t(xkqm::Verb::get) &&
        request.size() >= kGetOptionsAt + 4)
      request[kGetOptionsAt] &= uint8_t(~XKGMO_WAIT);
    xkqm::FrameWriter reply;
    if (!xkqm::dispatch(qm, s, request.data(), request.size(), reply)) break;
    reply.finish();
  }
  std::lock_guard lock(qm.mutex);
  if (s.connected) qm.endConnection(s.connection);
  return 0;
}
