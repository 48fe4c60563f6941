// The queue's temporary close for a reopen: refused where the close would lose the queue
// (a temporary dynamic one) or its exclusive input.
#include <cstring>

#include "object_support.h"
#include "queue_list.h"
#include "xko.h"

namespace {

constexpr long kLocal = 1;
constexpr long kAlias = 3;
constexpr long kTemporaryDynamic = 3;

}  // namespace

bool FjoQue::closeTemporarily() {
  fjo::Traced traced(xk::fn::FjoQueue_closeTemporarily, *this);
  switch (reopenRefusal()) {
    case XKRC_REOPEN_INQUIRE_ERROR:
      return failed("FjoQueue::closeTemporarily (error): re-open inquire error",
                    XKRC_REOPEN_INQUIRE_ERROR);
    case XKRC_REOPEN_TEMPORARY_Q_ERROR:
      return failed("FjoQueue::closeTemporarily (error): re-open temporary dynamic queue error",
                    XKRC_REOPEN_TEMPORARY_Q_ERROR);
    case XKRC_REOPEN_EXCL_INPUT_ERROR:
      return failed("FjoQueue::closeTemporarily (error): re-open exclusive input error",
                    XKRC_REOPEN_EXCL_INPUT_ERROR);
    default:
      return FjoObj::closeTemporarily();
  }
}

long FjoQue::reopenRefusal() {
  if (openOptions() & XKOO_INQUIRE) return refusalFor(*this, true);
  // Opened without inquiry: a second object of the same queue answers the questions.
  FjoQue inquirer;
  inquirer.setConnectionReference(connectionReference());
  std::memcpy(inquirer.descriptor().ObjectName, descriptor().ObjectName, XK_Q_NAME_LENGTH);
  std::memcpy(inquirer.descriptor().ObjectQMgrName, descriptor().ObjectQMgrName, XK_Q_MGR_NAME_LENGTH);
  if (!inquirer.open()) return XKRC_REOPEN_INQUIRE_ERROR;
  return refusalFor(inquirer, true);
}

// The questions are asked of subject, open for inquiry; the answers weigh this queue's
// open options.
long FjoQue::refusalFor(FjoQue& subject, bool followAlias) {
  long type = 0;
  if (!subject.queueType(type)) return XKRC_REOPEN_INQUIRE_ERROR;
  if (type == kLocal) {
    long definition = 0;
    if (!subject.definitionType(definition)) return XKRC_REOPEN_INQUIRE_ERROR;
    if (definition == kTemporaryDynamic) return XKRC_REOPEN_TEMPORARY_Q_ERROR;
    if (openOptions() & XKOO_INPUT_EXCLUSIVE) return XKRC_REOPEN_EXCL_INPUT_ERROR;
    if (openOptions() & XKOO_INPUT_AS_Q_DEF) {
      long input = 0;
      if (!subject.defaultInputOpenOption(input)) return XKRC_REOPEN_INQUIRE_ERROR;
      if (input == XKOO_INPUT_EXCLUSIVE) return XKRC_REOPEN_EXCL_INPUT_ERROR;
    }
    return 0;
  }
  if (type == kAlias && followAlias) {
    FjoStr base;
    if (!subject.baseQueueName(base)) return 0;
    FjoQue baseQueue(base.text());
    baseQueue.setConnectionReference(connectionReference());
    if (!baseQueue.open()) return XKRC_REOPEN_INQUIRE_ERROR;
    return refusalFor(baseQueue, false);
  }
  return 0;
}
