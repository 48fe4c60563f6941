// The distribution list: its members, its open with one object record per member, and its put
// with one put-message record per member.
#include "object_support.h"
#include "queue_list.h"
#include "xko.h"

FjoDst::FjoDst() = default;

FjoDst::FjoDst(const FjoDst& other) : FjoDst() { *this = other; }

FjoDst& FjoDst::operator=(const FjoDst& other) {
  if (this == &other) return *this;
  detachMembers();
  FjoQue::operator=(other);
  return *this;
}

FjoDst::~FjoDst() { detachMembers(); }

void FjoDst::detachMembers() {
  while (firstMember_ != nullptr) firstMember_->setDistributionListReference(nullptr);
}

int FjoDst::memberCount() const {
  int count = 0;
  for (const FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_) ++count;
  return count;
}

bool FjoDst::holds(const FjoQue* member) const {
  for (const FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_)
    if (m == member) return true;
  return false;
}

void FjoDst::appendMember(FjoQue* member) {
  FjoQue** at = &firstMember_;
  FjoQue* last = nullptr;
  while (*at != nullptr) {
    last = *at;
    at = &last->nextMember_;
  }
  *at = member;
  member->previousMember_ = last;
  member->nextMember_ = nullptr;
}

void FjoDst::unlinkMember(FjoQue* member) {
  if (member->previousMember_ != nullptr) member->previousMember_->nextMember_ = member->nextMember_;
  else firstMember_ = member->nextMember_;
  if (member->nextMember_ != nullptr) member->nextMember_->previousMember_ = member->previousMember_;
  member->nextMember_ = member->previousMember_ = nullptr;
}

bool FjoDst::openInformationPrepare() {
  bool membersClosed = true;
  for (FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_) {
    if (!m->isOpen() || m->close()) continue;
    FjoTrc::traceMessage("FjoDistributionList::openInformationPrepare (error): problem closing queue");
    takeErrorCodes(*m);
    membersClosed = false;
  }
  if (!membersClosed) return false;
  if (firstMember_ == nullptr)
    return failed("FjoDistributionList::openInformationPrepare (error): list has no members",
                  XKRC_LIST_HAS_NO_MEMBERS);
  if (!allocateRecords(memberCount(), true)) return false;
  int index = 1;
  for (FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_) writeRecord(index++, *m);
  if (openOptions() & XKOO_INQUIRE) {
    replaceOpenOptions(openOptions() & ~long(XKOO_INQUIRE));
    FjoTrc::traceMessage("FjoDistributionList::openInformationPrepare (warning): XKOO_INQUIRE suppressed");
  }
  if (openOptions() == 0) {
    replaceOpenOptions(XKOO_OUTPUT);
    FjoTrc::traceMessage("FjoDistributionList::openInformationPrepare (warning): XKOO_OUTPUT added");
  }
  return true;
}

void FjoDst::openInformationDisperse() {
  int index = 1;
  for (FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_) readResponse(index++, *m);
  freeRecords();
}

bool FjoDst::putInformationPrepare(const FjoMsg& message, FjoPmo& options) {
  ensureNewIdsReturned(message, options);
  if (!options.allocateRecords(memberCount(), true)) {
    takeErrorCodes(options);
    return false;
  }
  int index = 1;
  for (FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_) options.writeRecord(index++, *m);
  return true;
}

bool FjoDst::putInformationDisperse(FjoPmo& options) {
  int index = 1;
  for (FjoQue* m = firstMember_; m != nullptr; m = m->nextMember_) {
    options.readResponse(index, *m);
    options.readRecord(index, *m);
    ++index;
  }
  options.freeRecords();
  return true;
}
