// The distribution list: its members, its open with one object record per member, and its put
// with one put-message record per member.
#include "links.h"
#include "object_support.h"
#include "queue_list.h"
#include "xko.h"

// Treats a chain of queues as one object that is opened and put to in a single call. Before an
// open or a put, a prepare step walks the chain and writes one record per member; afterwards a
// disperse step walks it again and gives each member its own results. Records are matched to
// members by position alone, so the chain must not change between the two steps.
FjoDst::FjoDst() = default;

FjoDst::FjoDst(const FjoDst& other) : FjoDst() { *this = other; }

// Members are not copied: a queue belongs to one list at a time, so those of other stay there, and
// this list ends up empty.
FjoDst& FjoDst::operator=(const FjoDst& other) {
  if (this == &other) return *this;
  detachMembers();
  FjoQue::operator=(other);
  return *this;
}

FjoDst::~FjoDst() { detachMembers(); }

// Each call makes the first member unlink itself, which moves firstMember_ on until the chain is
// empty.
void FjoDst::detachMembers() {
  while (firstMember_ != nullptr) firstMember_->setDistributionListReference(nullptr);
}

struct FjoDst::MemberList : fjo::Links<FjoQue, &FjoQue::nextMember_, &FjoQue::previousMember_> {};

int FjoDst::memberCount() const { return MemberList::count(firstMember_); }
bool FjoDst::holds(const FjoQue* member) const { return MemberList::holds(firstMember_, member); }
void FjoDst::appendMember(FjoQue* member) { MemberList::append(firstMember_, member); }
void FjoDst::unlinkMember(FjoQue* member) { MemberList::unlink(firstMember_, member); }

// A failed close does not stop the loop, so the remaining members are still closed before the open
// is given up.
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
    // Options holding nothing but XKOO_INQUIRE become 0 here, and the next test then turns them
    // into XKOO_OUTPUT.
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
  // Must come before the allocation, because it can add record fields and so lengthen each record.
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
