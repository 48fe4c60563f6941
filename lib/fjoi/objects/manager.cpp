// The queue manager: connection, shared connections, units of work and its list of objects.
#include <atomic>
#include <cstring>

#include "fjo_objects.h"
#include "fjo_storage.h"
#include "links.h"
#include "object_support.h"
#include "xki.h"

// One record per queue manager object of the process, newest first.
struct FjoLink {
  // The destructor changes the first character to '?' just before it releases the record.
  char eyeCatcher[4];  // "FJOR"
  FjoLink* next;
  FjoLink* previous;
  FjoMgr* manager;
};

namespace {

using RecordLinks = fjo::Links<FjoLink, &FjoLink::next, &FjoLink::previous>;

// Guards the record list, and also the connection handles and owner flags while connect and
// disconnect work on them.
FjoClassLock gpsemManager;
FjoLink* gplinkFirst = nullptr;
std::atomic<long> glBehavior{FjoMgr::kDisconnectCommits | FjoMgr::kImplicitConnect |
                             FjoMgr::kDestructorCommits};

}  // namespace

FjoMgr::FjoMgr() { init(); }

FjoMgr::FjoMgr(const char* name) {
  // Can come before init, which changes the object type in the descriptor and leaves the name as
  // it is.
  setName(name);
  init();
}

FjoMgr::FjoMgr(const FjoMgr& other) : FjoErr(), FjoObj() {
  init();
  *this = other;
}

// Shared by the constructors. Making the queue manager its own connection reference lets the
// FjoObj code find the connection through manager_, just as it does for a queue.
void FjoMgr::init() {
  descriptor().ObjectType = 5;
  setConnectionReference(this);
  std::memcpy(beginOptions_.eyeCatcher, "BO  ", 4);
  beginOptions_.version = 1;
  beginOptions_.options = 0;
  connectOptions_ = XKCNO_DEFAULT;
  // Constructors go on without the lock when it cannot be had.
  bool locked = gpsemManager.lock();
  link_ = static_cast<FjoLink*>(fjo::allocate(sizeof(FjoLink)));
  // Without a record the object still comes into being; link_ stays null, and the destructor tests
  // for that.
  if (link_ != nullptr) {
    *link_ = FjoLink{{'F', 'J', 'O', 'R'}, nullptr, nullptr, this};
    RecordLinks::prepend(gplinkFirst, link_);
  }
  if (locked) gpsemManager.unlock();
}

FjoMgr& FjoMgr::operator=(const FjoMgr& other) {
  if (this == &other) return *this;
  // Must come first: the open objects are closed through the old connection. The handle, the
  // record and the begin and connect options of the other object are not taken over.
  disconnect();
  FjoObj::operator=(other);
  return *this;
}

// Disconnecting first lets the attached objects close while the connection still exists. They are
// then detached one by one; setConnectionReference unlinks the object at the head, so firstObject_
// moves on and the loop ends.
FjoMgr::~FjoMgr() {
  if (isConnected()) {
    // Makes endSharedConnection go by kDestructorCommits in place of kDisconnectCommits.
    flags_ |= kFromDestructor;
    disconnect();
  }
  while (firstObject_ != nullptr) firstObject_->setConnectionReference(nullptr);
  bool locked = gpsemManager.lock();
  if (link_ != nullptr) {
    RecordLinks::unlink(gplinkFirst, link_);
    link_->eyeCatcher[0] = '?';
    fjo::release(link_);
    link_ = nullptr;
  }
  if (locked) gpsemManager.unlock();
}

struct FjoMgr::ObjectList : fjo::Links<FjoObj, &FjoObj::nextObject_, &FjoObj::previousObject_> {};

bool FjoMgr::holds(const FjoObj* object) const { return ObjectList::holds(firstObject_, object); }
// Keeps the objects in the order they were attached, which is also the order in which disconnect
// closes them.
void FjoMgr::appendObject(FjoObj* object) { ObjectList::append(firstObject_, object); }
void FjoMgr::unlinkObject(FjoObj* object) { ObjectList::unlink(firstObject_, object); }

bool FjoMgr::connect() {
  fjo::Traced traced(xk::fn::FjoQueueManager_connect, *this);
  if (isConnected()) return true;
  if (!gpsemManager.lock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  char name[XK_Q_MGR_NAME_LENGTH];
  // The calls receive a copy, so the name in the descriptor cannot be changed by them.
  std::memcpy(name, descriptor().ObjectName, sizeof name);
  int32_t handle = 0, completion = 0, reason = 0;
  if (connectOptions_.options != 0)
    XKCONNX(name, &connectOptions_, &handle, &completion, &reason);
  else
    XKCONN(name, &handle, &completion, &reason);
  // A warning counts as connected. That matters because sharing a connection is recognised by its
  // reason code.
  if (completion != XKCC_FAILED) {
    hconn_ = handle;
    flags_ |= kConnected;
    // An existing connection belongs to whoever made it. The first object to connect becomes
    // owner; a second one that gets XKRC_ALREADY_CONNECTED shares the handle without owning it.
    if (reason == XKRC_ALREADY_CONNECTED) flags_ &= uint8_t(~kOwner);
    else flags_ |= kOwner;
  } else {
    hconn_ = 0;
    if (reason == XKRC_Q_MGR_NOT_AVAILABLE)
      FjoTrc::traceMessage("FjoQueueManager::connect (error): queue manager not available");
  }
  if (!gpsemManager.unlock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  setErrorCodes(completion, reason);
  return isConnected();
}

bool FjoMgr::disconnect() {
  fjo::Traced traced(xk::fn::FjoQueueManager_disconnect, *this);
  if (!isConnected()) return true;
  // Objects close before the connection ends, since FjoObj::close refuses to work once the manager
  // is disconnected.
  for (FjoObj* o = firstObject_; o != nullptr; o = o->nextObject_)
    if (o->isOpen()) o->close();
  // The queue manager is not in its own list, so the loop above does not reach it.
  if (isOpen()) close();
  if (!gpsemManager.lock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  int32_t completion = 0, reason = 0;
  // Has to run before the handle and the flag are cleared, because this object must still be
  // counted among the sharers.
  endSharedConnection(completion, reason);
  hconn_ = 0;
  flags_ &= uint8_t(~kConnected);
  if (!gpsemManager.unlock()) return failed(nullptr, XKRC_UNEXPECTED_ERROR);
  setErrorCodes(completion, reason);
  return !isConnected();
}

// Ends the connection when its last user leaves. Say A owns it and B shares it: when A
// disconnects, two sharers are found, both are marked as owner and the connection stays. When B
// disconnects later, it is the single sharer and an owner, so XKDISC is called. A connection that
// no object owns is left open.
void FjoMgr::endSharedConnection(int32_t& completion, int32_t& reason) {
  int sharing = 0;
  bool owned = false;
  auto sharers = [this](auto visit) {
    // The walk also stops at a record that links to itself.
    for (FjoLink* l = gplinkFirst; l != nullptr; l = l->next == l ? nullptr : l->next)
      if (l->manager->isConnected() && l->manager->hconn_ == hconn_) visit(*l->manager);
  };
  sharers([&](FjoMgr& m) {
    ++sharing;
    owned = owned || (m.flags_ & kOwner) != 0;
  });
  // Whoever disconnects last ends the connection.
  if (owned) sharers([](FjoMgr& m) { m.flags_ |= kOwner; });
  if (sharing != 1 || !owned) return;
  long commits = (flags_ & kFromDestructor) ? kDestructorCommits : kDisconnectCommits;
  // Work not to be committed is backed out while the handle is still valid. XKDISC then receives
  // the same code variables, so its result is the one reported.
  if ((behavior() & commits) == 0) XKBACK(hconn_, &completion, &reason);
  XKDISC(&hconn_, &completion, &reason);
  flags_ &= uint8_t(~kFromDestructor);
}

// Runs begin, commit and backout through one path that connects first if the behavior allows it.
// If that attempt fails, the reason reported is XKRC_MANAGER_DISCONNECTED, whatever connect had
// set.
bool FjoMgr::unitOfWork(unsigned int function, const char* method,
                        void (*call)(FjoMgr& manager, int32_t* completion, int32_t* reason)) {
  fjo::Traced traced(xk::XkFunction{xk::component::kCppLayer, uint16_t(function)}, *this);
  if (!isConnected() && (behavior() & kImplicitConnect)) connect();
  if (!isConnected()) {
    fjo::traceFormatted("FjoQueueManager::%s (error): not connected", method);
    return failed(nullptr, XKRC_MANAGER_DISCONNECTED);
  }
  int32_t completion = 0, reason = 0;
  call(*this, &completion, &reason);
  setErrorCodes(completion, reason);
  return completion != XKCC_FAILED;
}

bool FjoMgr::begin() {
  // The function captures nothing, so it can be passed as a plain pointer; the object arrives as
  // m.
  return unitOfWork(xk::fn::FjoQueueManager_begin.number, "begin", [](FjoMgr& m, int32_t* cc, int32_t* rc) {
    XKBEGIN(m.hconn_, &m.beginOptions_, cc, rc);
  });
}

bool FjoMgr::commit() {
  return unitOfWork(xk::fn::FjoQueueManager_commit.number, "commit",
                    [](FjoMgr& m, int32_t* cc, int32_t* rc) { XKCMIT(m.hconn_, cc, rc); });
}

bool FjoMgr::backout() {
  return unitOfWork(xk::fn::FjoQueueManager_backout.number, "backout",
                    [](FjoMgr& m, int32_t* cc, int32_t* rc) { XKBACK(m.hconn_, cc, rc); });
}

long FjoMgr::behavior() { return glBehavior.load(); }
// Replaces the whole set of flags for the process, so flags to be kept must be passed again.
void FjoMgr::setBehavior(const long behavior) { glBehavior.store(behavior); }
bool FjoMgr::lock() { return gpsemManager.lock(); }
bool FjoMgr::unlock() { return gpsemManager.unlock(); }
