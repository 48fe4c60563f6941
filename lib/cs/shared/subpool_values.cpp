// xcsQueryValueForSubpool: values of the process, the installation and a subpool. The
// subpool's prefix, name and creator come from the control block of a subpool this process is
// connected to.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "cs_control.h"
#include "process_query.h"
#include "pvdr.h"
#include "return_codes.h"
#include "subpool_handles.h"
#include "subpool_memory.h"
#include "system_call_report.h"
#include "trace.h"
#include "xk_config.h"

namespace {

// Answers queries for single values: xcsQueryValueForSubpool picks the source by value id, and a
// copy helper places the result in the caller's buffer. *length comes in as the buffer size and
// goes out as the length of the value, so after xecU_W_TRUNCATED the caller knows how much room to
// offer. Values of a real subpool are read from its connected control block, while the mini
// subpool's paths come from the process's own prefix. One answer is delegated to a callback
// registered at run time.
const char* miniPrefix() {
  // Start-up sets it once, its first byte last; until then the data root.
  if (__atomic_load_n(&CSCtrl->xihMiniPrefix[0], __ATOMIC_ACQUIRE) == 0) return XK_DATA_ROOT;
  return CSCtrl->xihMiniPrefix;
}

// Copies what fits and clears the rest of the buffer. Ten characters into a buffer of 4 copy 4,
// set *length to 10 and return the warning; into a buffer of 10 they fit without a terminator, so
// only a larger buffer yields a terminated string.
xecReturnCode copyCharacters(const char* value, size_t limit, void* buffer, uint16_t* length) {
  size_t n = std::strlen(value);
  if (n > limit) n = limit;
  size_t copied = n < *length ? n : *length;
  std::memcpy(buffer, value, copied);
  std::memset(static_cast<char*>(buffer) + copied, 0, *length - copied);
  bool truncated = copied < n;
  *length = uint16_t(truncated ? n : copied);
  return truncated ? xecU_W_TRUNCATED : 0;
}

// Same contract for raw bytes: a 4-byte value with *length 2 copies 2 bytes, sets *length to 4 and
// returns the warning.
xecReturnCode copyBinary(const void* value, uint16_t size, void* buffer, uint16_t* length) {
  uint16_t copied = size < *length ? size : *length;
  std::memcpy(buffer, value, copied);
  std::memset(static_cast<char*>(buffer) + copied, 0, *length - copied);
  bool truncated = *length < size;
  *length = size;
  return truncated ? xecU_W_TRUNCATED : 0;
}

xecReturnCode copyCharacters(const std::string& value, void* buffer, uint16_t* length) {
  return copyCharacters(value.c_str(), value.size(), buffer, length);
}

// Null until a query is registered. The release store and acquire load let registration happen
// while other threads are querying.
std::atomic<xcsQmgrStoppingQuery> gQmgrStopping{nullptr};

// Null when this process is not connected to the subpool; the callers turn that into
// xecI_S_NOT_INIT.
const XIHQ* connectedSubpool(HSUBPOOL subpool) {
  XIHQ* q = nullptr;
  xihHANDLEtoSUBPOOLFn(subpool, &q);
  return q;
}

}  // namespace

extern "C" {

void xcsRegisterQmgrStoppingQuery(xcsQmgrStoppingQuery query) {
  gQmgrStopping.store(query, std::memory_order_release);
}

xecReturnCode xcsQueryValueForSubpool(HSUBPOOL subpool, uint16_t valueId, void* buffer,
                                      uint16_t* length) {
  xk::FunctionTrace trace(xk::fn::xcsQueryValue);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  // Refusing an empty buffer here lets the cases below store a one-byte answer without checking
  // for room.
  if (*length == 0) return trace.exit(xecU_E_INVALID_LENGTH);
  bool mini = xcsSameSubpool(subpool, xcsIC_MINI_SUBPOOL);
  char text[XCS_PATH_FIELD + 16];
  switch (valueId) {
    case xcsQV_USER_NAME: {
      // The ninth byte terminates the copy, since the eight bytes of the source may all be in use.
      char name[9] = {};
      std::memcpy(name, CSCtrl->xihUserName, 8);
      return trace.exit(copyCharacters(name, 8, buffer, length));
    }
    case xcsQV_PID_BINARY:
    case xcsQV_PID: {
      uint32_t pid = uint32_t(getpid());
      if (valueId == xcsQV_PID_BINARY) return trace.exit(copyBinary(&pid, 4, buffer, length));
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(pid));
      return trace.exit(copyCharacters(text, sizeof text, buffer, length));
    }
    case xcsQV_BIN_DIR: return trace.exit(copyCharacters(XK_BIN_DIR, sizeof text, buffer, length));
    case xcsQV_NOTHING: {
      // The cleared buffer is already the answer 0, which stands when no query is registered or
      // the subpool is the mini or the system one.
      std::memset(buffer, 0, *length);
      *length = 1;
      // Loaded once, so that the null test and the call use the same pointer.
      xcsQmgrStoppingQuery query = gQmgrStopping.load(std::memory_order_acquire);
      if (query != nullptr && !mini && !xcsSameSubpool(subpool, xcsIC_SYSTEM_SUBPOOL))
        *static_cast<uint8_t*>(buffer) = query(subpool);
      return trace.exit(0);
    }
    case xcsQV_UID:
      std::snprintf(text, sizeof text, "%u", unsigned(getuid()));
      return trace.exit(copyCharacters(text, sizeof text, buffer, length));
    case xcsQV_DATA_PATH:
    case xcsQV_PREFIX: {
      // Both ids give the mini subpool's bare prefix, with no look-up and no name appended.
      if (mini) return trace.exit(copyCharacters(miniPrefix(), sizeof text, buffer, length));
      const XIHQ* q = connectedSubpool(subpool);
      if (q == nullptr) return trace.exit(xecI_S_NOT_INIT);
      // strnlen bounds the read to the field, in case the prefix fills it without a terminator.
      const std::string prefix(q->prefix, strnlen(q->prefix, sizeof q->prefix));
      if (valueId == xcsQV_PREFIX) return trace.exit(copyCharacters(prefix, buffer, length));
      // The system subpool's name is "@SYSTEM", so one form gives both paths.
      const std::string name(q->name, strnlen(q->name, sizeof q->name));
      // Prefix "/a" and name "Q1" give "/a/qmgrs/Q1".
      return trace.exit(copyCharacters(prefix + "/qmgrs/" + name, buffer, length));
    }
    case xcsQV_PROGRAM_NAME:
      if (xihQueryProgramName(text, sizeof text) < 0) {
        // An unknown program name is no error: the caller gets one zero byte, length 1 and return
        // code 0.
        std::memset(buffer, 0, *length);
        *length = 1;
        return trace.exit(0);
      }
      return trace.exit(copyCharacters(text, sizeof text, buffer, length));
    case xcsQV_LIB_DIR: return trace.exit(copyCharacters(XK_LIB_DIR, sizeof text, buffer, length));
    case xcsQV_INSTALL_ROOT:
      return trace.exit(copyCharacters(XK_INSTALL_ROOT, sizeof text, buffer, length));
    case xcsQV_ZEROES: {
      const uint8_t zeroes[40] = {};
      return trace.exit(copyBinary(zeroes, sizeof zeroes, buffer, length));
    }
    case xcsQV_CREATOR_PID:
      // The mini subpool is refused before the look-up, with a report that carries the value id,
      // so this error differs from that of a subpool that is merely not connected.
      if (mini) {
        XMSA m = xk::emptyInserts();
        m.arith1 = valueId;
        xcsPVDR(xk::fn::xcsQueryValue, 1, xecL_E_INVALID_TYPE, m, nullptr, 0);
        return trace.exit(xecL_E_INVALID_TYPE);
      }
      if (const XIHQ* q = connectedSubpool(subpool))
        return trace.exit(copyBinary(&q->creatorPid, 4, buffer, length));
      return trace.exit(xecI_S_NOT_INIT);
    default: return trace.exit(xecU_E_ATTR_NOT_FOUND);
  }
}

}  // extern "C"
