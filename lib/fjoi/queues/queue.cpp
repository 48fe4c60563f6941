// The queue: its place among the process's queues, its names and its distribution list.
#include "queue_list.h"

#include <cstring>

#include "fields.h"
#include "links.h"
#include "object_support.h"
#include "xko.h"

namespace fjo {

namespace {
// Keeps the live queues of the process in one chain and ties a queue to the distribution list it
// may belong to. Construction links a queue into the chain and destruction takes it out, both
// under gpsemQueue where the lock can be had. Joining or leaving a list closes that list, and
// opening a member does the same, so a list is not left open beside a member opened on its own.
// Names are read from the descriptor, the resolved ones after an open that asked for them.
FjoClassLock gpsemQueue;
FjoQue* gpqueueFirst = nullptr;
}  // namespace

FjoClassLock& queueLock() { return gpsemQueue; }
FjoQue*& firstQueue() { return gpqueueFirst; }

}  // namespace fjo

struct FjoQue::QueueList : fjo::Links<FjoQue, &FjoQue::nextQueue_, &FjoQue::previousQueue_> {};

FjoQue::FjoQue() {
  useFields(accountingTokenValue_, correlationIdValue_, groupIdValue_, messageIdValue_,
            &feedbackValue_);
  descriptor().ObjectType = 1;
  // Constructors go on without the lock when it cannot be had.
  bool locked = fjo::queueLock().lock();
  QueueList::prepend(fjo::firstQueue(), this);
  if (locked) fjo::queueLock().unlock();
}

// The queue is already in the process chain when the name is set, and a failure shows in its
// codes.
FjoQue::FjoQue(const char* name) : FjoQue() { setName(name); }

FjoQue::FjoQue(const FjoQue& other) : FjoQue() { *this = other; }

FjoQue& FjoQue::operator=(const FjoQue& other) {
  if (this == &other) return *this;
  // The most severe of the codes: the other's, then those after each part's assignment.
  long completion = other.completionCode(), reason = other.reasonCode();
  // The base parts are assigned one by one; the queue's place in the process chain and its list
  // membership are not touched.
  FjoObj::operator=(other);
  keepMoreSevere(*this, completion, reason);
  FjoMtr::operator=(other);
  keepMoreSevere(*this, completion, reason);
  setErrorCodes(completion, reason);
  return *this;
}

FjoQue::~FjoQue() {
  bool locked = fjo::queueLock().lock();
  // Leaves the process chain first, so isLiveQueue no longer finds a queue that is being taken
  // apart.
  QueueList::unlink(fjo::firstQueue(), this);
  if (locked) fjo::queueLock().unlock();
  setDistributionListReference(nullptr);
}

bool FjoQue::lock() { return fjo::queueLock().lock(); }
bool FjoQue::unlock() { return fjo::queueLock().unlock(); }

// Walks the chain without taking the lock itself; lock and unlock let a caller hold it around the
// check and the use of the queue.
bool FjoQue::isLiveQueue(const FjoQue* queue) { return QueueList::holds(fjo::firstQueue(), queue); }

FjoStr FjoQue::queueManagerName() const {
  return fjo::fieldText(descriptor().ObjectQMgrName, XK_Q_MGR_NAME_LENGTH);
}

FjoStr FjoQue::dynamicQueueName() const {
  return fjo::fieldText(descriptor().DynamicQName, XK_Q_NAME_LENGTH);
}

bool FjoQue::setQueueManagerName(const char* name) {
  if (isOpen())
    return failed("FjoQueue::setQueueManagerName (error): attribute locked", XKRC_ATTRIBUTE_LOCKED);
  fjo::setFieldText(descriptor().ObjectQMgrName, XK_Q_MGR_NAME_LENGTH, name, '\0');
  return true;
}

bool FjoQue::setDynamicQueueName(const char* name) {
  if (isOpen())
    return failed("FjoQueue::setDynamicQueueName (error): attribute locked", XKRC_ATTRIBUTE_LOCKED);
  fjo::setFieldText(descriptor().DynamicQName, XK_Q_NAME_LENGTH, name, '\0');
  return true;
}

// Succeeds at once if the queue is open with kResolveNames. If it is open without that option the
// result is an options conflict, since the handle cannot supply the names. A closed queue is
// opened here when it has both the option and kImplicitOpen, and is otherwise reported as closed.
bool FjoQue::openForResolvedNames() {
  if ((openOptions() & kResolveNames) == 0) {
    if (isOpen())
      return failed("FjoQueue::openForResolvedNames (error): open options conflict",
                    XKRC_OPEN_OPTIONS_CONFLICT);
    return failed("FjoQueue::openForResolvedNames (error): object closed", XKRC_OBJECT_CLOSED);
  }
  if (isOpen()) return true;
  if (behavior() & kImplicitOpen) return openFor(kResolveNames);
  return failed("FjoQueue::openForResolvedNames (error): object closed", XKRC_OBJECT_CLOSED);
}

bool FjoQue::resolvedQueueName(FjoStr& name) {
  if (!openForResolvedNames()) return false;
  name = fjo::fieldText(fullDescriptor().resolvedQueueName, XK_Q_NAME_LENGTH);
  return true;
}

bool FjoQue::resolvedQueueManagerName(FjoStr& name) {
  if (!openForResolvedNames()) return false;
  name = fjo::fieldText(fullDescriptor().resolvedQueueManagerName, XK_Q_MGR_NAME_LENGTH);
  return true;
}

FjoStr FjoQue::resolvedQueueName() {
  FjoStr name;
  resolvedQueueName(name);
  return name;
}

FjoStr FjoQue::resolvedQueueManagerName() {
  FjoStr name;
  resolvedQueueManagerName(name);
  return name;
}

bool FjoQue::name(FjoStr& name) { return FjoObj::name(name); }
bool FjoQue::description(FjoStr& description) { return inquireText(2013, 64, description); }

// An open list was opened for a fixed set of members, so the old list is closed before this queue
// leaves it and the new one before it joins. Passing the current list changes nothing, not even
// its open state; null just leaves.
void FjoQue::setDistributionListReference(FjoDst* list) {
  if (list == list_) return;
  if (list_ != nullptr) {
    if (list_->isOpen()) list_->close();
    if (list_->holds(this)) list_->unlinkMember(this);
  }
  list_ = list;
  if (list != nullptr) {
    if (list->isOpen()) list->close();
    list->appendMember(this);
  }
}

bool FjoQue::openInformationPrepare() {
  // The counterpart of the list's own prepare step, which closes its members. No list, a closed
  // list or a successful close lets the open go on.
  if (list_ == nullptr || !list_->isOpen() || list_->close()) return true;
  FjoTrc::traceMessage("FjoQueue::openInformationPrepare (error): problem closing distribution list");
  takeErrorCodes(*list_);
  return false;
}

// A single queue has no records to share out, so both put steps simply succeed; FjoDst has
// versions that do the work.
bool FjoQue::putInformationDisperse(FjoPmo&) { return true; }
bool FjoQue::putInformationPrepare(const FjoMsg&, FjoPmo&) { return true; }
