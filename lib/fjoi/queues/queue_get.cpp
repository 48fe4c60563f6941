// The queue's get: implicit open for input or browse, buffer growth, the browse cursor and
// the fall-back to older structure versions.
#include <climits>
#include <cstring>

#include "object_support.h"
#include "queue_list.h"
#include "xki.h"
#include "xko.h"

namespace {

// Fetches or browses a message, opening the queue if needed, enlarging the buffer and stepping
// down to older structure versions along the way. The get overloads lead to getMessage, those with
// a size by way of getFixed, which switches growth off. getMessage repeats the whole get while the
// buffer is too small, and genericGet inside it repeats XKGET while a refused version can be
// lowered. The browse cursor's state is kept in the queue's status bits between calls.
constexpr unsigned int kInitialBufferSize = 2048;
constexpr int32_t kBrowseOptions =
    XKGMO_BROWSE_FIRST | XKGMO_BROWSE_NEXT | XKGMO_UNLOCK | XKGMO_BROWSE_MSG_UNDER_CURSOR;
// XKGMO_BROWSE_FIRST is left out because it sets the cursor anew and does not depend on an earlier
// one.
constexpr int32_t kCursorOptions =
    XKGMO_BROWSE_NEXT | XKGMO_MSG_UNDER_CURSOR | XKGMO_UNLOCK | XKGMO_BROWSE_MSG_UNDER_CURSOR;
constexpr int32_t kInputOptions = XKOO_INPUT_AS_Q_DEF | XKOO_INPUT_SHARED | XKOO_INPUT_EXCLUSIVE;
constexpr int32_t kMatchMessageAndCorrelationId = 3;
// Older queue managers refuse a structure version they do not know with these reasons as
// well as with the structure's own error reason.
constexpr long kOptionsVersionRefused = 2256;
constexpr long kDescriptorVersionRefused = 2257;

bool refusedOptions(long reason) { return reason == XKRC_GMO_ERROR || reason == kOptionsVersionRefused; }

// Goes down one version per call, and just when the fields the older version lacks are not in use.
// Version 3 falls to 2 if the token equals noToken, and 2 falls to 1 if matchOptions is 3. The
// lowered version is also recorded for the option classes, and false tells the caller that another
// try is pointless.
bool lowerOptions(XKGMO& options) {
  static const uint8_t noToken[XK_MSG_TOKEN_LENGTH] = {};
  if (options.version == XKGMO_VERSION_2 && options.matchOptions == kMatchMessageAndCorrelationId) {
    options.version = XKGMO_VERSION_1;
    FjoGmo::setVersionSupported(XKGMO_VERSION_1);
    FjoGmo3::setVersionSupported(XKGMO_VERSION_1);
    return true;
  }
  if (options.version == XKGMO_VERSION_3 &&
      std::memcmp(options.messageToken, noToken, sizeof noToken) == 0) {
    options.version = XKGMO_VERSION_2;
    FjoGmo3::setVersionSupported(XKGMO_VERSION_2);
    return true;
  }
  return false;
}

}  // namespace

namespace fjo {

bool refusedDescriptor(long reason) {
  return reason == XKRC_MD_ERROR || reason == kDescriptorVersionRefused;
}

// Nonzero messageFlags rule the step out, since the version 1 descriptor has no place for them.
bool lowerDescriptorVersion(XKMD& md) {
  if (md.version != XKMD_VERSION_2 || md.messageFlags != 0) return false;
  md.version = XKMD_VERSION_1;
  FjoMsg::setVersionSupported(XKMD_VERSION_1);
  return true;
}

}  // namespace fjo

bool FjoQue::get(FjoMsg& message, FjoGmo& options) { return getMessage(message, options.options()); }
bool FjoQue::get(FjoMsg& message, FjoGmo3& options) { return getMessage(message, options.options()); }
bool FjoQue::get(FjoMsg& message, FjoGmo& options, const unsigned int size) {
  return getFixed(message, options.options(), size);
}
bool FjoQue::get(FjoMsg& message, FjoGmo3& options, const unsigned int size) {
  return getFixed(message, options.options(), size);
}
bool FjoQue::get(FjoMsg& message) {
  FjoGmo3 options;
  return getMessage(message, options.options());
}
bool FjoQue::get(FjoMsg& message, const unsigned int size) {
  FjoGmo3 options;
  return getFixed(message, options.options(), size);
}

bool FjoQue::getFixed(FjoMsg& message, XKGMO& options, unsigned int size) {
  // Resizing applies to automatic buffers; one supplied by the application is used at its own
  // size.
  if (message.isAutomatic() && !message.resizeBuffer(size)) {
    takeErrorCodes(message);
    return false;
  }
  // The flag tells getMessage not to grow the buffer, and is cleared again so that later gets can.
  getFlags_ |= kFixedSize;
  bool got = getMessage(message, options);
  getFlags_ &= uint8_t(~kFixedSize);
  return got;
}

bool FjoQue::getMessage(FjoMsg& message, XKGMO& options) {
  fjo::Traced traced(xk::fn::FjoQueue_get, *this);
  bool browse = (options.options & kBrowseOptions) != 0;
  // A browse needs XKOO_BROWSE, while any one of the input options is enough for a removing get.
  bool satisfied = browse ? (openOptions() & XKOO_BROWSE) != 0 : (openOptions() & kInputOptions) != 0;
  if (!openOrFail(satisfied, browse ? XKOO_BROWSE : 0, "FjoQueue::get")) return false;
  bool growable = message.isAutomatic() && (getFlags_ & kFixedSize) == 0;
  if (growable && message.bufferSize() == 0 && !message.resizeBuffer(kInitialBufferSize)) {
    takeErrorCodes(message);
    return false;
  }
  if (message.bufferSize() != 0) message.clearMessage();
  // A refused get changes the identifiers it matched on.
  const XKMD kept = message.descriptor();
  for (;;) {
    unsigned int total = 0;
    bool got = genericGet(connectionHandle(), message, message.bufferSize(),
                          const_cast<char*>(message.bufferPointer()), total, &options);
    message.setTotalMessageLength(total);
    if (got) {
      message.takeReceivedMessage(total);
      return true;
    }
    // Only a buffer that truly was too small grows: a refusal that reports no longer
    // message ends the loop.
    if (reasonCode() != XKRC_TRUNCATED_MSG_FAILED || !growable || total <= message.bufferSize())
      return false;
    if (!message.resizeBuffer(total)) {
      takeErrorCodes(message);
      return false;
    }
    message.descriptor() = kept;
  }
}

bool FjoQue::genericGet(const long connectionHandle, FjoMsg& message, const unsigned int bufferSize,
                        void* buffer, unsigned int& dataLength, XKGMO* options) {
  fjo::Traced traced(xk::fn::FjoQueue_genericGet, *this);
  dataLength = 0;
  // Options that start from the cursor are refused here, before XKGET, once the cursor has been
  // marked lost.
  if ((options->options & kCursorOptions) != 0 && (status() & kCursorLost) != 0)
    return failed("FjoQueue::genericGet (error): cursor not valid", XKRC_CURSOR_NOT_VALID);
  int32_t length = 0, completion = 0, reason = 0;
  int32_t size = bufferSize > INT32_MAX ? INT32_MAX : int32_t(bufferSize);
  // Ends because each repeat follows a lowered version and versions only go down; the refusal is
  // kept when nothing more can be lowered.
  for (;;) {
    length = 0;
    XKGET(int32_t(connectionHandle), int32_t(objectHandle()), &message.descriptor(), options, size,
          buffer, &length, &completion, &reason);
    if (reason == XKRC_CONNECTION_BROKEN) dropConnection();
    else if (fjo::refusedDescriptor(reason) && fjo::lowerDescriptorVersion(message.descriptor())) continue;
    else if (refusedOptions(reason) && lowerOptions(*options)) continue;
    break;
  }
  // Set before the outcome is judged, because getMessage needs the length of a message that did
  // not fit.
  dataLength = length < 0 ? 0 : unsigned(length);
  setErrorCodes(completion, reason);
  // Other warnings still deliver a message and count as success; XKRC_TRUNCATED_MSG_FAILED does
  // not.
  bool got = completion == XKCC_OK || (completion == XKCC_WARNING && reason != XKRC_TRUNCATED_MSG_FAILED);
  if (!got) return false;
  if (options->options & kBrowseOptions) {
    setStatus(kCursorValid);
    clearStatus(kCursorLost);
  } else if (openOptions() & XKOO_SAVE_ALL_CONTEXT) {
    // Reached by removing gets alone, as a browse takes the branch above.
    setStatus(kReopenPrevented);
  }
  return true;
}

void FjoQue::dropConnection() {
  if (connectionReference() != nullptr) connectionReference()->disconnect();
}
