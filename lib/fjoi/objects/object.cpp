// The object base: its queue manager link, open, implicit reopen and close.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "fields.h"
#include "fjo_objects.h"
#include "object_support.h"
#include "xki.h"
#include "xko.h"

// The version-3 descriptor in its application form, then the two resolved names.
static_assert(sizeof(XKOD) == XKOD_LENGTH_3 &&
              offsetof(FjoObjectDescriptor, resolvedQueueName) == XKOD_LENGTH_3 &&
              sizeof(FjoObjectDescriptor) == XKOD_LENGTH_3 + XK_Q_NAME_LENGTH + XK_Q_MGR_NAME_LENGTH);

namespace {

// Separate from the variable of the same name for FjoMgr: each lies in an unnamed namespace, so
// setting one does not affect the other.
std::atomic<long> glBehavior{FjoObj::kImplicitOpen};

constexpr long kInputOptions = XKOO_INPUT_AS_Q_DEF | XKOO_INPUT_SHARED | XKOO_INPUT_EXCLUSIVE;
constexpr long kContextOptions = XKOO_PASS_IDENTITY_CONTEXT | XKOO_PASS_ALL_CONTEXT |
                                 XKOO_SET_IDENTITY_CONTEXT | XKOO_SET_ALL_CONTEXT;

const FjoObjectDescriptor& defaultDescriptor() {
  static std::once_flag gbDefaultXkodInitialised;
  static FjoObjectDescriptor gxkodDefault;
  std::call_once(gbDefaultXkodInitialised, [] {
    std::memset(&gxkodDefault, 0, sizeof gxkodDefault);
    XKOD& od = gxkodDefault.od;
    std::memcpy(od.EyeCatcher, XKOD_STRUC_ID, 4);
    od.Version = XKOD_VERSION_3;
    // Objects start with type 1; FjoMgr::init changes it to 5, which sendOpen looks for.
    od.ObjectType = 1;
    // Copies the five characters without an end mark; the cleared bytes after them end the text.
    std::memcpy(od.DynamicQName, "VDX.*", 5);
  });
  return gxkodDefault;
}

bool allZero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

FjoObj::FjoObj() : openOptions_(XKOO_INQUIRE), descriptor_(defaultDescriptor()) {}

// The handle is not passed on, since two objects must not close the same one.
FjoObj::FjoObj(const FjoObj& other)
    : FjoErr(other),
      openOptions_(other.openOptions_),
      closeOptions_(other.closeOptions_),
      descriptor_(other.descriptor_) {
  // Needed right after the copy: otherwise both destructors would release the same records.
  forgetRecords();
  setConnectionReference(other.manager_);
}

FjoObj& FjoObj::operator=(const FjoObj& other) {
  if (this == &other) return *this;
  // Closes with the old handle, manager and close options, before any of them is replaced.
  if (isOpen()) close();
  FjoErr::operator=(other);
  setConnectionReference(other.manager_);
  closeOptions_ = other.closeOptions_;
  setOpenOptions(other.openOptions_);
  // The record pointers are in the descriptor, so the records must be released before the next
  // line overwrites it.
  freeRecords();
  descriptor_ = other.descriptor_;
  forgetRecords();
  return *this;
}

// The records belong to the object that allocated them; a copy has none.
void FjoObj::forgetRecords() {
  descriptor_.od.ObjectRecPtr = nullptr;
  descriptor_.od.ResponseRecPtr = nullptr;
  descriptor_.od.RecsPresent = 0;
}

FjoObj::~FjoObj() {
  freeRecords();
  // A queue manager is its own reference; by now its own part is gone.
  if (manager_ != nullptr && static_cast<FjoObj*>(manager_) == this) return;
  // Closes the object if needed and takes it off the manager's list, which would otherwise lead to
  // a destroyed object.
  setConnectionReference(nullptr);
}

void FjoObj::setConnectionReference(FjoMgr* manager) {
  if (manager == manager_) return;
  // A queue manager that is its own reference is not in its list, so it skips this block.
  if (manager_ != nullptr && manager_->holds(this)) {
    // Comes while manager_ is still the old one, because close takes the connection handle from
    // it.
    if (isOpen()) close();
    manager_->unlinkObject(this);
  }
  manager_ = manager;
  // A queue manager is kept out of its own list; its destructor loop expects other objects there.
  if (manager != nullptr && static_cast<FjoObj*>(manager) != this) manager->appendObject(this);
}

long FjoObj::connectionHandle() const { return manager_ != nullptr ? manager_->hconn_ : 0; }

// Needs a manager, which open and openFor check beforehand. When the connection fails, the
// manager's codes become this object's, so the caller can ask either.
bool FjoObj::connectManager() {
  if (!manager_->isConnected() && !manager_->connect()) takeErrorCodes(*manager_);
  return manager_->isConnected();
}

bool FjoObj::open() {
  fjo::Traced traced(xk::fn::FjoObject_open, *this);
  if (isOpen()) return true;
  if (manager_ == nullptr)
    return failed("FjoObject::open (error): no connection reference", XKRC_NO_CONNECTION_REFERENCE);
  // Both steps must succeed before anything is sent; a false from the preparation leaves the
  // object closed.
  if (connectManager() && openInformationPrepare()) sendOpen();
  return isOpen();
}

bool FjoObj::sendOpen() {
  XKOD& od = descriptor_.od;
  // The queue manager object is opened by an empty name: the one connected to.
  char savedName[XK_Q_NAME_LENGTH];
  bool queueManagerObject = od.ObjectType == 5;
  if (queueManagerObject) {
    std::memcpy(savedName, od.ObjectName, sizeof savedName);
    std::memset(od.ObjectName, 0, sizeof od.ObjectName);
  }
  // Picks the lowest version that carries the fields in use, afresh for each open. A plain queue
  // gets version 1 and one with RecsPresent 3 gets version 2. Resolved names or a security id that
  // is not zero call for version 3.
  if ((openOptions_ & kResolveNames) != 0 ||
      !allZero(od.AlternateSecurityId, sizeof od.AlternateSecurityId))
    od.Version = XKOD_VERSION_3;
  else
    od.Version = od.RecsPresent != 0 ? XKOD_VERSION_2 : XKOD_VERSION_1;
  int32_t handle = 0, completion = 0, reason = 0;
  // kResolveNames is an option of this layer, so it is removed before the call.
  XKOPEN(int32_t(connectionHandle()), &od, openOptions_ & ~int32_t(kResolveNames), &handle,
         &completion, &reason);
  // Set before traceOpenResult, which reads the codes back from the object.
  setErrorCodes(completion, reason);
  if (queueManagerObject) std::memcpy(od.ObjectName, savedName, sizeof savedName);
  // XKOPEN writes nothing past a version-3 descriptor: the names it returned are the
  // resolved ones (for a model queue, the queue it created).
  if (completion != XKCC_FAILED && (openOptions_ & kResolveNames) != 0) {
    std::memcpy(descriptor_.resolvedQueueName, od.ObjectName, XK_Q_NAME_LENGTH);
    std::memcpy(descriptor_.resolvedQueueManagerName, od.ObjectQMgrName, XK_Q_MGR_NAME_LENGTH);
  }
  // Called after a failed open too, and before the handle is stored, so at this point isOpen does
  // not yet tell the result.
  openInformationDisperse();
  // A warning also leaves the object open, with a handle that must be closed later.
  if (completion != XKCC_FAILED) {
    handle_ = handle;
    status_ |= kOpen;
  }
  if (completion != XKCC_OK) traceOpenResult();
  return isOpen();
}

void FjoObj::traceOpenResult() {
  // The descriptor's name: a name that needs an inquiry would need this very open.
  FjoStr objectName;
  FjoObj::name(objectName);
  long reason = reasonCode();
  const char* what = reason == XKRC_OBJECT_IN_USE ? ", object in use"
                     : reason == XKRC_UNKNOWN_OBJECT_NAME ? ", unknown object"
                                                          : "";
  if (completionCode() == XKCC_WARNING)
    fjo::traceFormatted("FjoObject::open (warning): reason code %ld on XKOPEN for %s\n", reason,
                        objectName.text());
  else
    fjo::traceFormatted("FjoObject::open (error): reason code %ld on XKOPEN for %s%s\n", reason,
                        objectName.text(), what);
}

// Makes sure the object is open with at least the required options, and reopens it when they are
// missing. An object open with XKOO_INPUT_SHARED and asked for XKOO_INPUT_EXCLUSIVE is closed,
// loses the shared bit, gains the exclusive one and is opened again. Its other options stay.
bool FjoObj::openFor(const long requiredOptions) {
  fjo::Traced traced(xk::fn::FjoObject_openFor, *this);
  if (manager_ == nullptr)
    return failed("FjoObject::openFor (error): no connection reference",
                  XKRC_NO_CONNECTION_REFERENCE);
  if (!connectManager()) return false;
  long required = requiredOptions;
  bool cursorWasValid = false;
  auto closeForReopen = [&] {
    if (!isOpen()) return true;
    // Must be read before the close, which sets status_ to zero.
    cursorWasValid = (status_ & kCursorValid) != 0;
    return closeTemporarily();
  };
  if (required != 0) {
    if (isOpen()) {
      // A stronger context option covers the weaker ones, which saves a reopen. If
      // XKOO_SET_ALL_CONTEXT is open and XKOO_PASS_IDENTITY_CONTEXT is required, nothing remains
      // to be added.
      if (openOptions_ & (XKOO_PASS_ALL_CONTEXT | XKOO_SET_IDENTITY_CONTEXT | XKOO_SET_ALL_CONTEXT))
        required &= ~long(XKOO_PASS_IDENTITY_CONTEXT);
      if (openOptions_ & XKOO_SET_ALL_CONTEXT)
        required &= ~long(XKOO_PASS_ALL_CONTEXT | XKOO_SET_IDENTITY_CONTEXT);
    }
    // Context options are used when putting messages, so they bring the output option with them.
    if (required & kContextOptions) required |= XKOO_OUTPUT;
    if ((openOptions_ & required) != required) {
      if (!closeForReopen()) return false;
      // The input modes exclude one another, so a new one replaces the old one and is not added to
      // it.
      if (required & kInputOptions) openOptions_ &= ~int32_t(kInputOptions);
      openOptions_ |= int32_t(required);
    }
  } else if ((openOptions_ & kInputOptions) == 0) {
    // A requirement of 0 means that any input mode will do; the queue's default is added when none
    // is set.
    if (!closeForReopen()) return false;
    openOptions_ |= XKOO_INPUT_AS_Q_DEF;
  }
  // The new handle has no browse position. The flag is set only if a valid cursor was given up and
  // the reopen succeeded.
  if (!isOpen() && open() && cursorWasValid) status_ |= kCursorLost;
  return isOpen();
}

// The caller decides in satisfied whether the present open options are enough. If not, the object
// is reopened when implicit open is allowed; otherwise the reason tells an open object with the
// wrong options from a closed one.
bool FjoObj::openOrFail(bool satisfied, long required, const char* method) {
  if (isOpen() && satisfied) return true;
  if (behavior() & kImplicitOpen) return openFor(required);
  if (isOpen()) {
    fjo::traceFormatted("%s (error): open options conflict", method);
    return failed(nullptr, XKRC_OPEN_OPTIONS_CONFLICT);
  }
  fjo::traceFormatted("%s (error): object closed", method);
  return failed(nullptr, XKRC_OBJECT_CLOSED);
}

bool FjoObj::close() {
  fjo::Traced traced(xk::fn::FjoObject_close, *this);
  if (!isOpen()) return true;
  if (manager_ == nullptr)
    return failed("FjoObject::close (error): no connection reference", XKRC_NO_CONNECTION_REFERENCE);
  if (!manager_->isConnected())
    return failed("FjoObject::close (error): inconsistent object state",
                  XKRC_INCONSISTENT_OBJECT_STATE);
  int32_t completion = 0, reason = 0;
  XKCLOSE(int32_t(connectionHandle()), &handle_, closeOptions_, &completion, &reason);
  setErrorCodes(completion, reason);
  // Clears the other status flags along with kOpen, and does so even when XKCLOSE failed. The
  // method then still returns true, so a failure shows in the codes alone.
  status_ = 0;
  handle_ = 0;
  return true;
}

// A close that will be followed by an open, so it is refused when a reopen would lose state that
// must be kept.
bool FjoObj::closeTemporarily() {
  fjo::Traced traced(xk::fn::FjoObject_closeTemporarily, *this);
  if (status_ & kReopenPrevented)
    return failed("FjoObject::closeTemporarily (error): re-open prevented",
                  XKRC_REOPEN_SAVED_CONTEXT_ERR);
  int32_t kept = closeOptions_;
  // The chosen close options are meant for the final close, so they are held back here and
  // restored whether or not the close succeeds.
  closeOptions_ = 0;
  bool closed = close();
  closeOptions_ = kept;
  return closed;
}

// Called by open before the request is sent; the base version has nothing to prepare and lets the
// open go ahead.
bool FjoObj::openInformationPrepare() { return true; }
void FjoObj::openInformationDisperse() {}

long FjoObj::behavior() { return glBehavior.load(); }
void FjoObj::setBehavior(const long behavior) { glBehavior.store(behavior); }
