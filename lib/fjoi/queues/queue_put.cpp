// The queue's put: implicit open for output with the context options, the context queue, and
// the put itself under the queue class lock.
#include "object_support.h"
#include "queue_list.h"
#include "xki.h"
#include "xko.h"

namespace {

// Puts a message in stages: the queue is opened with the options this put needs, the context
// queue's handle is placed in the put options, and the message goes to XKPUT. The context step and
// the put step each take and release the class lock themselves, so the lock is free for a moment
// between them. A failure at one stage ends the put with false.
constexpr int32_t kContextOptions = XKPMO_PASS_IDENTITY_CONTEXT | XKPMO_PASS_ALL_CONTEXT |
                                    XKPMO_SET_IDENTITY_CONTEXT | XKPMO_SET_ALL_CONTEXT;

}  // namespace

bool FjoQue::put(FjoMsg& message) {
  FjoPmo options;
  return put(message, options);
}

bool FjoQue::put(FjoMsg& message, FjoPmo& options) {
  fjo::Traced traced(xk::fn::FjoQueue_put, *this);
  // The context options of a put have the values of the open options they need.
  long required = XKOO_OUTPUT | (options.options().options & kContextOptions);
  if (!openOrFail((openOptions() & required) == required, required, "FjoQueue::put")) return false;
  // The length plays no part here: even an empty message is refused if it has no address, unless
  // its buffer is automatic.
  if (message.bufferPointer() == nullptr && !message.isAutomatic())
    return failed("FjoQueue::put (error): message data has no address", XKRC_NO_BUFFER);
  if (!passContext(options)) return false;
  return genericPut(connectionHandle(), message, long(message.messageLength()),
                    const_cast<char*>(message.bufferPointer()), options);
}

bool FjoQue::passContext(FjoPmo& options) {
  FjoQue* context = options.contextReference();
  // Cleared first, so that options reused from an earlier put do not carry an old handle into this
  // one.
  options.options().contextReferenceHandle = 0;
  if (context == nullptr) return true;
  if (!fjo::queueLock().lock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  // The pointer is only compared until the list shows the queue still exists.
  bool live = isLiveQueue(context);
  if (live && !context->isOpen()) context->open();
  // The open's own return value is not used; the state is asked again instead. Testing live first
  // keeps a stale pointer from being followed.
  bool opened = live && context->isOpen();
  if (opened) options.options().contextReferenceHandle = int32_t(context->objectHandle());
  if (!fjo::queueLock().unlock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  if (!live) return failed("FjoQueue::put (error): context object not valid", XKRC_CONTEXT_OBJECT_NOT_VALID);
  if (!opened) return failed("FjoQueue::put (error): context open error", XKRC_CONTEXT_OPEN_ERROR);
  return true;
}

bool FjoQue::genericPut(const long connectionHandle, FjoMsg& message, const long length,
                        void* buffer, FjoPmo& options) {
  fjo::Traced traced(xk::fn::FjoQueue_genericPut, *this);
  if (!fjo::queueLock().lock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  bool put = false;
  if (putInformationPrepare(message, options)) {
    XKPMO& pmo = options.options();
    // Put records need the version 2 structure; a put without them stays at version 1.
    pmo.version = pmo.recsPresent != 0 ? XKPMO_VERSION_2 : XKPMO_VERSION_1;
    int32_t completion = 0, reason = 0;
    for (;;) {
      XKPUT(int32_t(connectionHandle), int32_t(objectHandle()), &message.descriptor(), &pmo,
            int32_t(length), buffer, &completion, &reason);
      // XKPUT is called again only when the descriptor's version was refused and could be lowered.
      // Other outcomes leave the loop with their codes.
      if (reason == XKRC_CONNECTION_BROKEN) dropConnection();
      else if (fjo::refusedDescriptor(reason) && fjo::lowerDescriptorVersion(message.descriptor()))
        continue;
      break;
    }
    setErrorCodes(completion, reason);
    putInformationDisperse(options);
    // A warning counts as a put, so callers that care must look at the reason code.
    put = completion != XKCC_FAILED;
  }
  if (!fjo::queueLock().unlock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  return put;
}
