/*
 * Connects to a queue manager and works through an initiation queue until something fails. Each
 * message is got under syncpoint, checked, turned into its character form and used to start an
 * application, and the get is then committed. Connecting and opening come first, because the loop
 * relies on the handles and names they store in the object. A message that cannot be used is put
 * to the dead-letter queue with its reason, if that queue could be opened. A non-zero exitCode_
 * ends the loop, and closing and disconnecting follow on either path.
 */
#include "monitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datetime.h"
#include "message_catalogue.h"
#include "trigger_start.h"
#include "xki.h"
#include "xko.h"

// The client connect that marks the channel's initial data (libxkic).
extern "C" void zrtXKCONN(char* name, int32_t* hconn, int32_t* cc, int32_t* reason);

namespace xk::tmc {
namespace {

constexpr int32_t kObjectTypeQmgr = 5;
constexpr int32_t kQmgrNameSelector = 2015;
constexpr int32_t kDeadLetterQueueSelector = 2006;
constexpr int32_t kMaxMsgLengthSelector = 13;
constexpr int32_t kNoMessage = 2033;

// Pads with blanks and adds no NUL: "QM1" in a field of 8 becomes QM1 and five blanks, while a
// value longer than N is cut to N.
template <size_t N>
void setField(char (&field)[N], const std::string& value) {
  std::memset(field, ' ', N);
  std::memcpy(field, value.data(), std::min(N, value.size()));
}

bool among(int32_t reason, std::initializer_list<int32_t> reasons) {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// The same reason can give another message after another call: 2059 prints 0x8605 here, 0x8608
// after a failed open and the general 0x8615 after a failed get.
void reportConnectFailure(int32_t reason) {
  if (among(reason, {2035, 2063})) report(0x8604, reason);
  else if (among(reason, {2058, 2059, 2161, 2162})) report(0x8605, reason);
  else if (reason == 2071) report(0x8606, reason);
  else report(0x8607, reason);
}

void reportOpenFailure(int32_t reason) {
  if (among(reason, {2035, 2063})) report(0x8604, reason);
  else if (among(reason, {2009, 2059, 2161, 2162})) report(0x8608, reason);
  else if (among(reason, {2001, 2011, 2043, 2045, 2082, 2085, 2194})) report(0x8609, reason);
  else if (reason == 2042) report(0x8610, reason);
  else if (reason == 2071) report(0x8606, reason);
  else report(0x8611, reason);
}

void reportGetFailure(int32_t reason) {
  if (among(reason, {2009, 2161, 2162})) report(0x8608, reason);
  else if (among(reason, {2041, 2052})) report(0x8613, reason);
  else if (reason == 2016) report(0x8614, reason);
  else if (reason == 2071) report(0x8606, reason);
  else report(0x8615, reason);
}

// One run of the monitor. The members start out as "nothing open, nothing owned", so end() is
// right however far run() got.
class Monitor {
 public:
  Monitor(const std::string& queueManager, const std::string& initiationQueue,
          const std::string& programName)
      : initiationQueue_(initiationQueue), programName_(programName) {
    setField(queueManager_, queueManager);
  }

  int run() {
    report(0x8601);
    int32_t cc = 0, reason = 0;
    zrtXKCONN(queueManager_, &hconn_, &cc, &reason);
    if (cc == 2) {
      reportConnectFailure(reason);
      exitCode_ = kUsageOrStartFailure;
    } else {
      // With reason 2002 the connection is usable but not owned, so end() leaves it connected.
      ownsConnection_ = reason != 2002;
      openQueues();
      while (exitCode_ == 0) processOne();
    }
    end();
    return exitCode_;
  }

 private:
  void openQueues() {
    XKOD od = XKOD_DEFAULT;
    setField(od.ObjectName, initiationQueue_);
    int32_t cc = 0, reason = 0;
    // Saving all context here is what lets deadLetter() name initq_ as the source when it passes a
    // message's context on.
    XKOPEN(hconn_, &od, XKOO_INPUT_AS_Q_DEF | XKOO_SAVE_ALL_CONTEXT | XKOO_FAIL_IF_QUIESCING,
           &initq_, &cc, &reason);
    if (cc == 2) {
      reportOpenFailure(reason);
      // Setting exitCode_ is enough to keep run() out of its loop; the handles are still closed by
      // end().
      exitCode_ = kUsageOrStartFailure;
    }
    // The queue manager's name and its dead-letter queue; without them dead-lettering is off.
    XKOD qmgr = XKOD_DEFAULT;
    qmgr.ObjectType = kObjectTypeQmgr;
    int32_t hqmgr = -1;
    XKOPEN(hconn_, &qmgr, XKOO_INQUIRE, &hqmgr, &cc, &reason);
    if (cc == 2) return;
    int32_t selectors[2] = {kQmgrNameSelector, kDeadLetterQueueSelector};
    char names[2 * XK_Q_NAME_LENGTH];
    XKINQ(hconn_, hqmgr, 2, selectors, 0, nullptr, sizeof names, names, &cc, &reason);
    if (cc != 2) {
      // The values come back to back in selector order, so the second starts one queue manager
      // name further on. The inquired name replaces the one given to the constructor, which may be
      // blank, and goes into both the character form and the dead-letter header.
      std::memcpy(queueManager_, names, XK_Q_MGR_NAME_LENGTH);
      std::memcpy(deadLetterQueue_, names + XK_Q_MGR_NAME_LENGTH, XK_Q_NAME_LENGTH);
    }
    XKCLOSE(hconn_, &hqmgr, XKCO_NONE, &cc, &reason);
    if (trimmed(deadLetterQueue_, sizeof deadLetterQueue_).empty()) return;
    XKOD dlq = XKOD_DEFAULT;
    std::memcpy(dlq.ObjectName, deadLetterQueue_, sizeof deadLetterQueue_);
    XKOPEN(hconn_, &dlq, XKOO_OUTPUT | XKOO_INQUIRE | XKOO_PASS_ALL_CONTEXT, &dlqHandle_, &cc,
           &reason);
    if (cc == 2) {
      // deadLetter() and end() both take -1 to mean that there is no open dead-letter queue.
      dlqHandle_ = -1;
      return;
    }
    int32_t selector = kMaxMsgLengthSelector;
    XKINQ(hconn_, dlqHandle_, 1, &selector, 1, &dlqMaxLength_, 0, nullptr, &cc, &reason);
    // A limit of 0 is below the header's size, so deadLetter() puts nothing when the real limit is
    // not known.
    if (cc == 2) dlqMaxLength_ = 0;
  }

  void processOne() {
    XKMD md;
    std::vector<uint8_t> buffer(XKTM_LENGTH_1);
    int32_t length = 0, cc = 0, reason = 0;
    // A wait that ends without a message is no failure: the separator and 0x8612 are printed again
    // and a new wait starts. The descriptor is reset on each pass so that nothing from the
    // previous call carries over.
    do {
      md = XKMD_DEFAULT;
      md.version = XKMD_VERSION_2;
      md.encoding = 546;
      md.characterSet = 0;
      XKGMO gmo = XKGMO_DEFAULT;
      gmo.options = XKGMO_WAIT | XKGMO_SYNCPOINT | XKGMO_ACCEPT_TRUNCATED_MSG |
                    XKGMO_FAIL_IF_QUIESCING | XKGMO_CONVERT;
      gmo.waitInterval = 30000;
      std::printf("\n%s\n", std::string(50, '_').c_str());
      report(0x8612);
      XKGET(hconn_, initq_, &md, &gmo, int32_t(buffer.size()), buffer.data(), &length, &cc,
            &reason);
    } while (cc == 2 && reason == kNoMessage);
    if (cc == 2) {
      reportGetFailure(reason);
      exitCode_ = kRunFailure;
      return;
    }
    // length is that of the whole message and can exceed the buffer, since truncated messages are
    // accepted; only the bytes really read may be copied later.
    const int32_t copied = std::min<int32_t>(length, XKTM_LENGTH_1);
    // A get that ended with a warning still has a non-zero reason. It skips the check and the
    // start, is reported with 0x8620 and is dead-lettered with that reason.
    if (reason == 0) reason = checkTriggerMessage(buffer.data(), length);
    if (reason == 0) {
      XKTM trigger;
      std::memcpy(&trigger, buffer.data(), sizeof trigger);
      const XKTMC2 form = characterForm(trigger, queueManager_);
      reason = startApplication(trigger.applicationType,
                                trimmed(trigger.applicationId, sizeof trigger.applicationId), form,
                                trimmed(trigger.environmentData, sizeof trigger.environmentData),
                                stdout);
      if (reason == 0) report(0x8616);
      else if (reason == kApplTypeError) report(0x8619, trigger.applicationType);
    }
    // kApplTypeError is left out of the reports below because it was reported above, where the
    // application type was at hand as the insert.
    if (reason != 0) {
      if (reason == kApplCannotBeStarted) report(0x8618);
      else if (reason == kTriggerMessageError) report(0x8617);
      else if (reason != kApplTypeError) report(0x8620, reason);
      deadLetter(md, buffer.data(), copied, reason);
    }
    // Makes the get final. It comes after the start or the dead-letter step, so the message stays
    // in the unit of work while the application is waited for; a failed commit ends the loop.
    XKCMIT(hconn_, &cc, &reason);
    if (cc == 2) exitCode_ = kRunFailure;
  }

  // The dead-letter header and the trigger message as it was read, cut to what the queue takes.
  void deadLetter(XKMD md, const uint8_t* data, int32_t length, int32_t reason) {
    if (dlqHandle_ == -1) return;
    XKDLH header;
    // Blanks first, so that character fields need no padding of their own; the binary fields are
    // then overwritten one by one.
    std::memset(&header, ' ', sizeof header);
    std::memcpy(header.eyeCatcher, XKDLH_STRUC_ID, 4);
    header.version = XKDLH_VERSION_1;
    header.reason = reason;
    setField(header.destinationQueueName, initiationQueue_);
    std::memcpy(header.destinationQueueManagerName, queueManager_, sizeof queueManager_);
    // Encoding, character set and format describe the data behind the header, so they are taken
    // from the message's own descriptor. This must happen before md.format is changed below to
    // announce the header itself.
    header.encoding = md.encoding;
    header.characterSet = md.characterSet;
    std::memcpy(header.format, md.format, sizeof header.format);
    header.putApplicationType = 6;
    setField(header.putApplicationName, programName_);
    xcsQueryPutDateTime(header.putDate, header.putTime);
    std::vector<uint8_t> message(sizeof header + size_t(length));
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, data, size_t(length));
    // The trigger data may be cut to fit the queue, but the header may not: a limit smaller than
    // the header means no put at all.
    const int32_t putLength = std::min<int32_t>(int32_t(message.size()), dlqMaxLength_);
    if (putLength < int32_t(sizeof header)) return;
    // md is a copy, so the caller's descriptor keeps its format.
    std::memcpy(md.format, "XKDEAD  ", 8);
    XKPMO pmo = XKPMO_DEFAULT;
    pmo.options = XKPMO_PASS_ALL_CONTEXT;
    pmo.contextReferenceHandle = initq_;
    int32_t cc = 0, putReason = 0;
    XKPUT(hconn_, dlqHandle_, &md, &pmo, putLength, message.data(), &cc, &putReason);
  }

  // Runs after a failed connect too, hence the test before each call. The queues are closed while
  // the connection they belong to still exists.
  void end() {
    int32_t cc = 0, reason = 0;
    if (dlqHandle_ != -1) XKCLOSE(hconn_, &dlqHandle_, XKCO_NONE, &cc, &reason);
    if (initq_ != -1) XKCLOSE(hconn_, &initq_, XKCO_NONE, &cc, &reason);
    if (hconn_ != -1 && ownsConnection_) XKDISC(&hconn_, &cc, &reason);
    report(0x8602);
  }

  // Blank-padded and without a NUL, so it is copied by size and not used as a C string.
  char queueManager_[XK_Q_MGR_NAME_LENGTH];
  std::string initiationQueue_;
  std::string programName_;
  char deadLetterQueue_[XK_Q_NAME_LENGTH] = {};
  int32_t hconn_ = -1, initq_ = -1, dlqHandle_ = -1, dlqMaxLength_ = 0;
  bool ownsConnection_ = false;
  int exitCode_ = 0;
};

}  // namespace

// The catalogue number is the short one with 0x20000000 added: 0x8612 is looked up as 0x20008612.
// If the lookup fails, the number and the return code are printed instead, for example "....
// VDX8612  7048".
void report(unsigned number, int32_t insert) {
  XMSA x = {};
  std::memcpy(x.eyecatcher, "XMSA", 4);
  x.arith1 = uint32_t(insert);
  char text[1024];
  const xecReturnCode rc =
      xcsGetMessage(0x20000000u | number, xcsMSG_PREFIX, x, text, sizeof text, nullptr, nullptr);
  if (rc != 0) std::printf(".... VDX%4.4x  %x\n", number, unsigned(rc));
  else std::printf("%s\n", text);
}

int runMonitor(const std::string& queueManager, const std::string& initiationQueue,
               const std::string& programName) {
  return Monitor(queueManager, initiationQueue, programName).run();
}

}  // namespace xk::tmc
