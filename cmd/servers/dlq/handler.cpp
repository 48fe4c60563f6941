/*
 * Works through a queue of undelivered messages and discards, ignores, retries or forwards each
 * one as a rules table says. runHandler connects, reads the rules, inquires the queue manager and
 * hands over to processQueue. There getNext browses and locks a message and then gets it under
 * syncpoint, processMessage checks its header and finds a rule, and act carries the rule out.
 * Success is committed; other outcomes are backed out, which puts the message back on the queue.
 * The history of attempts and the one pending message decide when and how a returned message is
 * tried again.
 */
#include "handler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <list>

#include "rules_table.h"
#include "xkm.h"
#include "zaz_messages.h"

namespace xk::dlq {

namespace testing {
// Scales the retry and wait intervals of the rules. It is not constant, so a smaller value
// shortens them: with 1, an interval of 60 lasts 60 ms instead of a minute.
int64_t millisPerSecond = 1000;
}  // namespace testing

namespace {

constexpr int32_t kConnectionBroken = 2009;
constexpr int32_t kNoMessage = 2033;
constexpr int32_t kTruncatedAccepted = 2079;
constexpr int32_t kConvertedTooBig = 2120;
// Stands in for an elapsed time when there is none, so that a scan or retry counts as due at once.
// A retry interval of 60 gives a scan period of 600000 ms, far below it.
constexpr int64_t kNotYet = 999999999LL * 1000;   // an elapsed time not yet measured
constexpr int64_t kLargestWait = 999999999;        // milliseconds

bool among(int32_t reason, std::initializer_list<int32_t> reasons) {
  return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
}

// The monotonic clock does not jump when the system time is set, so differences between two
// readings are true elapsed times.
int64_t nowMillis() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Takes a fixed-width field up to its first null and drops trailing blanks; an all-blank field
// gives an empty string.
std::string fieldText(const char* field, size_t length) {
  std::string s(field, length);
  // find gives npos when the field has no null, and erase would throw on that; the min turns it
  // into erasing nothing.
  s.erase(std::min(s.find('\0'), s.size()));
  const size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

// Pads with blanks and cuts a longer value at N. The field gets no terminating null, so it must
// not be used as a C string.
template <size_t N>
void setField(char (&field)[N], const std::string& value) {
  std::memset(field, ' ', N);
  std::memcpy(field, value.data(), std::min(N, value.size()));
}

// Trace of the routines, on standard error while ZAZ_TRACE is on.
bool traceOn = false;
int traceDepth = 0;
// Prints entry and exit lines indented by two columns per level. The depth is kept even with the
// trace off, and the destructor restores it when a routine leaves without calling exit.
class TraceCall {
 public:
  explicit TraceCall(const char* name) : name_(name) {
    if (traceOn) std::fprintf(stderr, "->%*s%s\n", 2 * traceDepth, "", name_);
    ++traceDepth;
  }
  // Hands rc back unchanged, so a routine can trace and return in one statement.
  int exit(int rc) {
    --traceDepth;
    exited_ = true;
    if (traceOn) std::fprintf(stderr, "<-%*s%s rc=%d\n", 2 * traceDepth, "", name_, rc);
    return rc;
  }
  ~TraceCall() {
    if (!exited_) --traceDepth;
  }

 private:
  const char* name_;
  bool exited_ = false;
};

// A message is recognised by both identifiers together; two messages that share only one of them
// are different here.
struct Ids {
  uint8_t messageId[XK_MSG_ID_LENGTH] = {};
  uint8_t correlationId[XK_CORREL_ID_LENGTH] = {};
  bool operator==(const Ids& o) const {
    return std::memcmp(messageId, o.messageId, sizeof messageId) == 0 &&
           std::memcmp(correlationId, o.correlationId, sizeof correlationId) == 0;
  }
  static Ids of(const XKMD& md) {
    Ids ids;
    std::memcpy(ids.messageId, md.messageId, sizeof ids.messageId);
    std::memcpy(ids.correlationId, md.correlationId, sizeof ids.correlationId);
    return ids;
  }
};

// Made after a message's first unsuccessful try, hence attempts starts at 1. lastSeenScan lets
// getNext drop messages that a later scan no longer met.
struct HistoryNode {
  Ids ids;
  int32_t attempts = 1;
  uint64_t lastSeenScan = 0;
};

// Holds one connection, one open queue and one message buffer. It is also the rules reader's event
// receiver, so a connection can be made in the middle of reading the rules. The destructor
// releases neither connection nor queue; processQueue closes the queue and runHandler disconnects.
class Handler : public RulesEvents {
 public:
  Handler(const MessageCatalogue& catalogue, FILE* err) : catalogue_(catalogue), err_(err) {}

  int connectQmgr(const std::string& name);
  int disconnectQmgr();
  int readRules(FILE* in);
  int inquireQmAttrs();
  int processQueue(const std::string& queue);
  bool ownsConnection() const { return owns_; }
  std::string chooseQueue(const std::string& argument) const;
  void say(int number, int32_t n1 = 0, int32_t n2 = 0, std::vector<TextInsert> texts = {}) {
    writeMessage(err_, catalogue_, number, n1, n2, texts);
  }

  // The rules reader's findings and requests.
  void message(int number, int32_t insert1, int32_t insert2, const std::string& text) override {
    say(number, insert1, insert2, {{"", text}});
  }
  void syntaxError(int line, const std::string& token) override {
    std::fprintf(err_, "\n%s on line %d\n...%s\n", "syntax error", line, token.c_str());
  }
  void connect(const std::string& queueManager) override {
    // The callback cannot return a result, so it is kept for readRules to hand on. Once an error
    // is stored, later requests do not overwrite it.
    if (connectResult_ < kFirstError) connectResult_ = connectQmgr(queueManager);
  }

 private:
  int getNext(XKMD& md, int32_t& length);
  int browse(int32_t options, int64_t waitMillis, const Ids* ids, XKMD& md, int32_t& length);
  int browseFailure(int32_t cc, int32_t reason);
  int getUnderCursor(XKMD& md, int32_t& length);
  int processMessage(const XKMD& md, int32_t length);
  int act(const RuleLine& rule, const XKDLH& header, const XKMD& md, int32_t length);
  int syncpoint(bool commit);
  int failure(int32_t reason, std::initializer_list<int32_t> expected, int expectedMessage,
              int otherMessage, int32_t cc, std::vector<TextInsert> texts = {});

  // The history of messages tried before.
  int32_t inquireRetryCount(const Ids& ids) {
    // Returns the tries made before this one and counts the current one. A message added after its
    // first failure yields 1 on the second try and 2 on the third; an unknown message yields 0 and
    // is not added here.
    for (HistoryNode& node : history_)
      if (node.ids == ids) {
        node.lastSeenScan = scanNumber_;
        return node.attempts++;
      }
    return 0;
  }
  void addMsg(const Ids& ids) { history_.push_front({ids, 1, scanNumber_}); }
  void deleteMsg(const Ids& ids) {
    history_.remove_if([&](const HistoryNode& n) { return n.ids == ids; });
  }

  const MessageCatalogue& catalogue_;
  FILE* err_;
  RulesTable rules_;
  int32_t hconn_ = -1;
  int32_t hobj_ = -1;
  int32_t qmCcsid_ = 0;
  std::string deadLetterQueue_;
  bool owns_ = false;
  bool attempted_ = false;
  int connectResult_ = kOk;

  // One message waiting for its retry interval to pass. While it is set, further failures do not
  // replace it; those messages are met again by the next full scan.
  std::optional<Ids> pending_;
  // The times count only while the matching flag below is set. Clearing scanValid_ is how getNext
  // forces a new scan from the front of the queue.
  int64_t lastBrowse_ = 0, lastScan_ = 0, lastProcessed_ = 0;
  bool browseValid_ = false, scanValid_ = false;
  uint64_t scanNumber_ = 0;
  std::list<HistoryNode> history_;
  // Carries the message from the get to the put in act. It starts empty and grows to the length a
  // truncated browse reports.
  std::vector<uint8_t> buffer_;
};

// Turns a reason code into a message and returns the message number as the result. In
// inquireQmAttrs a failed open with reason 2035 writes and returns 66, while an unlisted reason
// gives 98. A broken connection is passed on as kStopping without a message.
int Handler::failure(int32_t reason, std::initializer_list<int32_t> expected, int expectedMessage,
                     int otherMessage, int32_t cc, std::vector<TextInsert> texts) {
  if (reason == kConnectionBroken) return kStopping;
  const int number = among(reason, expected) ? expectedMessage : otherMessage;
  say(number, cc, reason, texts);
  return number;
}

// Makes one attempt per run, successful or not. A queue manager named on the command line
// therefore wins over one in the rules, because runHandler connects before it reads them.
int Handler::connectQmgr(const std::string& name) {
  TraceCall trace("zazConnectQmgr");
  if (attempted_) return trace.exit(kAlreadyConnected);
  attempted_ = true;
  char field[XK_Q_MGR_NAME_LENGTH];
  setField(field, name);
  int32_t cc = 0, reason = 0;
  XKCONN(field, &hconn_, &cc, &reason);
  if (cc == 0) {
    owns_ = true;
    return trace.exit(kOk);
  }
  // This warning counts as success but leaves owns_ false, so runHandler does not disconnect a
  // connection that it did not make.
  if (cc == 1 && reason == 2002) return trace.exit(kOk);
  if (reason == kConnectionBroken) return trace.exit(kStopping);
  const std::vector<TextInsert> texts{{"QueueMgrName", name}};
  if (cc == 1) {
    say(97, cc, reason, texts);
    return trace.exit(97);
  }
  return trace.exit(failure(reason, {2035, 2058, 2059, 2063, 2071, 2102, 2103, 2161, 2162}, 65,
                            97, cc, texts));
}

// A broken connection counts as success, since nothing is left to disconnect.
int Handler::disconnectQmgr() {
  TraceCall trace("zazDisconnectQmgr");
  int32_t cc = 0, reason = 0;
  XKDISC(&hconn_, &cc, &reason);
  if (cc == 0 || reason == kConnectionBroken || reason == 2162) return trace.exit(kOk);
  if (reason == 2071 || reason == 2102) return trace.exit(kTolerated);
  say(105, cc, reason);
  return trace.exit(105);
}

int Handler::readRules(FILE* in) {
  TraceCall trace("zazProcessStdin");
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, n);
  // The qualifier is needed because the member of the same name hides the reader in the namespace.
  const int rc = dlq::readRules(text, *this, rules_);
  if (rc != kOk) return trace.exit(rc);
  // kAlreadyConnected arises when the command line has connected and the rules name a queue
  // manager as well; the existing connection is then used.
  return trace.exit(connectResult_ == kAlreadyConnected ? kOk : connectResult_);
}

// Fetches the character set, which getUnderCursor compares with, and the queue name that
// chooseQueue falls back on. Needs a connection.
int Handler::inquireQmAttrs() {
  TraceCall trace("zazInquireQMAttrs");
  XKOD od = XKOD_DEFAULT;
  od.ObjectType = XKOT_Q_MGR;
  int32_t hobj = -1, cc = 0, reason = 0;
  XKOPEN(hconn_, &od, XKOO_INQUIRE, &hobj, &cc, &reason);
  if (cc != 0)
    return trace.exit(failure(reason, {2017, 2035, 2071, 2102, 2161, 2162}, 66, 98, cc));
  int32_t selectors[2] = {2006, XKIA_CODED_CHAR_SET_ID};
  char name[XK_Q_NAME_LENGTH];
  XKINQ(hconn_, hobj, 2, selectors, 1, &qmCcsid_, sizeof name, name, &cc, &reason);
  int rc = kOk;
  if (cc != 0) rc = failure(reason, {2071, 2102, 2162}, 67, 99, cc);
  else deadLetterQueue_ = fieldText(name, sizeof name);
  // The object is closed even after a failed inquiry, but a close failure is reported only when
  // the inquiry went well, so the first error is the one returned.
  XKCLOSE(hconn_, &hobj, XKCO_NONE, &cc, &reason);
  if (cc != 0 && rc == kOk) rc = failure(reason, {2071, 2102, 2162}, 68, 100, cc);
  return trace.exit(rc);
}

// Takes the command-line name, then the one from the rules, then the queue manager's own; a blank
// name counts as missing. The result ends at the first blank, so trailing padding is lost.
std::string Handler::chooseQueue(const std::string& argument) const {
  std::string queue = argument;
  if (fieldText(queue.data(), queue.size()).empty()) queue = rules_.control.inputQ;
  if (fieldText(queue.data(), queue.size()).empty()) queue = deadLetterQueue_;
  return queue.substr(0, queue.find(' '));
}

int Handler::syncpoint(bool commit) {
  TraceCall trace("zazSyncpoint");
  int32_t cc = 0, reason = 0;
  if (commit) XKCMIT(hconn_, &cc, &reason);
  else XKBACK(hconn_, &cc, &reason);
  if (cc == 0) return trace.exit(kOk);
  return trace.exit(failure(reason, {2071, 2102, 2162}, 73, 104, cc));
}

int Handler::processQueue(const std::string& queue) {
  TraceCall trace("zazProcessQueue");
  lastProcessed_ = nowMillis();
  XKOD od = XKOD_DEFAULT;
  setField(od.ObjectName, queue);
  int32_t cc = 0, reason = 0;
  // Browse and input are opened on one handle because getUnderCursor gets the message at the
  // browse cursor. Saving the context is what lets act pass it on with its put.
  XKOPEN(hconn_, &od, XKOO_BROWSE | XKOO_INPUT_AS_Q_DEF | XKOO_SAVE_ALL_CONTEXT |
                          XKOO_FAIL_IF_QUIESCING,
         &hobj_, &cc, &reason);
  if (cc != 0) {
    return trace.exit(failure(reason,
                              {2001, 2017, 2035, 2042, 2063, 2071, 2082, 2085, 2101, 2102, 2161, 2162},
                              69, 101, cc, {{"DLQ Name", queue}}));
  }
  int rc = kOk;
  // Failures such as 72 from a browse or 73 from a syncpoint end the loop, while results below 65
  // go on to the next message.
  while (rc < 65) {
    XKMD md = XKMD_DEFAULT;
    int32_t length = 0;
    rc = getNext(md, length);
    if (rc == kNothingMore) break;
    if (rc >= kFirstError) break;
    rc = processMessage(md, length);
    if (rc == kOk) {
      const int committed = syncpoint(true);
      // The history entry goes only after the commit has succeeded. If the commit fails, the
      // message becomes the pending one, unless another already is.
      if (committed == kOk) deleteMsg(Ids::of(md));
      else if (!pending_) pending_ = Ids::of(md);
      rc = committed;
    } else {
      // Undoes the get, so the message returns to the queue. A result above kTolerated is kept;
      // otherwise the outcome of the backout decides whether the loop goes on.
      const int backedOut = syncpoint(false);
      if (rc <= kTolerated) rc = backedOut;
    }
  }
  XKCLOSE(hconn_, &hobj_, XKCO_NONE, &cc, &reason);
  if (cc != 0 && rc < kFirstError) rc = failure(reason, {2071, 2102, 2162}, 70, 102, cc);
  return trace.exit(rc);
}

int Handler::browseFailure(int32_t cc, int32_t reason) {
  if (among(reason, {2161, 2162})) return kStopping;
  if (reason == kNoMessage) return kNothingMore;
  return failure(reason, {2016, 2041, 2052, 2071, 2102}, 72, 103, cc);
}

// Looks at a message without removing it. With ids it selects that one message, without them the
// next that the options allow. Truncation is a normal result here: length then tells how large the
// buffer must be.
int Handler::browse(int32_t options, int64_t waitMillis, const Ids* ids, XKMD& md,
                    int32_t& length) {
  // Starts from defaults each time, so identifiers left by an earlier message do not narrow the
  // selection.
  md = XKMD_DEFAULT;
  md.version = XKMD_VERSION_2;
  md.encoding = 546;
  md.characterSet = 0;
  if (ids != nullptr) {
    std::memcpy(md.messageId, ids->messageId, sizeof md.messageId);
    std::memcpy(md.correlationId, ids->correlationId, sizeof md.correlationId);
  }
  XKGMO gmo = XKGMO_DEFAULT;
  gmo.options = options;
  // Waits are worked out in 64 bits and kept within what the call takes.
  gmo.waitInterval = waitMillis < 0 ? -1 : int32_t(std::min(waitMillis, kLargestWait));
  int32_t cc = 0, reason = 0;
  XKGET(hconn_, hobj_, &md, &gmo, int32_t(buffer_.size()), buffer_.data(), &length, &cc, &reason);
  if (reason == kNoMessage) return kNothingMore;
  if (cc == 2 || (cc == 1 && reason != kTruncatedAccepted)) return browseFailure(cc, reason);
  return reason == kTruncatedAccepted ? kTruncatedAccepted : kOk;
}

// Removes the message just browsed, under syncpoint, so that processQueue can still put it back.
// The options do not accept truncation, so the buffer must already hold the full length.
int Handler::getUnderCursor(XKMD& md, int32_t& length) {
  while (true) {
    md = XKMD_DEFAULT;
    md.version = XKMD_VERSION_2;
    md.encoding = 546;
    md.characterSet = 0;
    XKGMO gmo = XKGMO_DEFAULT;
    gmo.options = XKGMO_MSG_UNDER_CURSOR | XKGMO_SYNCPOINT | XKGMO_CONVERT;
    int32_t cc = 0, reason = 0;
    XKGET(hconn_, hobj_, &md, &gmo, int32_t(buffer_.size()), buffer_.data(), &length, &cc,
          &reason);
    if (cc == 0) return kOk;
    // Conversion warnings are accepted when the descriptor shows the queue manager's character set
    // and encoding 546, the form in which processMessage reads the header fields.
    if (cc == 1 && among(reason, {2110, 2111, 2112, 2113, 2114, 2119}) &&
        md.characterSet == qmCcsid_ && md.encoding == 546)
      return kOk;
    // Converted data can be longer than the browsed length. The buffer grows in steps of 100
    // bytes, from 1000 to 1100 to 1200, until the call stops giving this reason.
    if (cc == 1 && reason == kConvertedTooBig) {
      buffer_.resize(buffer_.size() + 100);
      continue;
    }
    if (among(reason, {2161, 2162})) return kStopping;
    return failure(reason, {2016, 2041, 2052, 2071, 2102}, 72, 103, cc);
  }
}

// Picks one of three browses on each turn: a full scan from the front when the scan period is
// over, the pending message when its retry interval is over, or else the next message. A message
// found is then taken off the queue under syncpoint.
int Handler::getNext(XKMD& md, int32_t& length) {
  TraceCall trace("zazGetNext");
  const int64_t unit = testing::millisPerSecond;
  const int64_t retryInterval = int64_t(rules_.control.retryInterval) * unit;
  // A retry interval of 60 gives 60000 ms between retries and 600000 ms between full scans.
  const int64_t scanPeriod = 10 * retryInterval;
  const std::optional<int32_t> wait = rules_.control.wait;
  // A missing or negative wait means the handler does not end for lack of messages.
  const bool waitGiven = wait && *wait >= 0;
  const int64_t waitMillis = waitGiven ? int64_t(*wait) * unit : 0;
  int rc = kOk;
  while (true) {
    const int64_t now = nowMillis();
    const int64_t sinceLast = now - lastProcessed_;
    const int64_t sinceBrowse = browseValid_ ? now - lastBrowse_ : kNotYet;
    const int64_t sinceScan = scanValid_ ? now - lastScan_ : kNotYet;
    if (sinceScan >= scanPeriod) {
      // A scan that went through the whole queue drops the history of messages it no longer saw.
      history_.remove_if([&](const HistoryNode& n) { return n.lastSeenScan < scanNumber_; });
      // Raised after the purge: entries seen or added during the last scan carry its number and
      // stay, older ones are gone.
      ++scanNumber_;
      rc = browse(XKGMO_BROWSE_FIRST | XKGMO_LOCK | XKGMO_ACCEPT_TRUNCATED_MSG | XKGMO_WAIT |
                      XKGMO_FAIL_IF_QUIESCING,
                  waitGiven ? std::max<int64_t>(0, waitMillis - sinceLast) : -1, nullptr, md, length);
      lastScan_ = lastBrowse_ = now;
      scanValid_ = browseValid_ = true;
    } else if (sinceBrowse > retryInterval && pending_) {
      const Ids ids = *pending_;
      // Cleared before the browse; if the message fails once more, act makes it pending again.
      pending_.reset();
      rc = browse(XKGMO_BROWSE_FIRST | XKGMO_LOCK | XKGMO_ACCEPT_TRUNCATED_MSG |
                      XKGMO_FAIL_IF_QUIESCING,
                  0, &ids, md, length);
      if (rc == kNothingMore) {
        // The pending message was not found, so the next turn starts a full scan instead of
        // reading on from the cursor.
        scanValid_ = false;
        continue;
      }
      lastBrowse_ = now;
      browseValid_ = true;
    } else {
      int64_t waitFor;
      // Waits only until the nearest event: the retry of the pending message, the end of the
      // allowed wait, or the next scan. With a retry interval of 60000 ms and 45000 ms gone since
      // the last browse, it waits 15000 ms.
      if (pending_) waitFor = retryInterval - sinceBrowse;
      else if (waitGiven && scanPeriod - sinceScan > waitMillis - sinceLast) waitFor = waitMillis - sinceLast;
      else waitFor = scanPeriod - sinceBrowse;
      rc = browse(XKGMO_BROWSE_NEXT | XKGMO_LOCK | XKGMO_ACCEPT_TRUNCATED_MSG | XKGMO_WAIT |
                      XKGMO_FAIL_IF_QUIESCING,
                  std::max<int64_t>(0, waitFor), nullptr, md, length);
      if (rc == kNothingMore) {
        if (pending_) continue;
        // Ends the run only if the wait is used up and a scan has started since the last processed
        // message, so that messages returned earlier have been looked at again.
        if (waitGiven && lastScan_ >= lastProcessed_ && sinceLast > waitMillis)
          return trace.exit(kNothingMore);
        scanValid_ = false;
        continue;
      }
      // While a message is pending, lastBrowse_ marks the start of its retry interval. Moving it
      // for each other message would let steady traffic put the retry off without end.
      if (rc < kFirstError && !pending_) {
        lastBrowse_ = now;
        browseValid_ = true;
      }
    }
    break;
  }
  if (rc != kOk && rc != kTruncatedAccepted) return trace.exit(rc);
  // The browse reported the full length, so the buffer is enlarged before the get. The max keeps a
  // negative length from becoming a huge size.
  if (rc == kTruncatedAccepted) buffer_.assign(size_t(std::max(length, 0)), 0);
  return trace.exit(getUnderCursor(md, length));
}

int Handler::processMessage(const XKMD& md, int32_t length) {
  TraceCall trace("zazProcessMessage");
  XKDLH header;
  // A message shorter than the header gets its message before any header field is read.
  if (length < int32_t(sizeof header) || size_t(length) > buffer_.size()) {
    say(33);
    return trace.exit(kBadMessage);
  }
  std::memcpy(&header, buffer_.data(), sizeof header);
  if (std::memcmp(header.eyeCatcher, XKDLH_STRUC_ID, 4) != 0 || header.version != XKDLH_VERSION_1) {
    say(33);
    return trace.exit(kBadMessage);
  }
  const Ids ids = Ids::of(md);
  // Counted before the rule is chosen, because matching takes the number of earlier tries into
  // account.
  const int32_t attempts = inquireRetryCount(ids);
  const RuleLine* rule = matchMessage(rules_, header, md, attempts);
  const int rc = rule == nullptr ? kNoRule : act(*rule, header, md, length);
  // Only the first failure adds an entry and restarts the wait; later tries are counted by
  // inquireRetryCount. Otherwise messages that keep failing would get a duplicate entry at each
  // try.
  if ((rc == kNoRule || rc == kIgnored || rc == kPutFailed) && attempts == 0) {
    lastProcessed_ = nowMillis();
    addMsg(ids);
  }
  return trace.exit(rc);
}

int Handler::act(const RuleLine& rule, const XKDLH& header, const XKMD& message, int32_t length) {
  const int32_t action = rule.number[kAction];
  // Returns before lastProcessed_ is set, so messages ignored again in later scans do not prolong
  // the wait.
  if (action == kIgnore) return kIgnored;
  lastProcessed_ = nowMillis();
  // No put is made; the commit that follows kOk completes the get, and the message is gone.
  if (action == kDiscard) return kOk;

  std::string queue, queueManager;
  const std::string destQ = fieldText(header.destinationQueueName, XK_Q_NAME_LENGTH);
  const std::string destQm = fieldText(header.destinationQueueManagerName, XK_Q_MGR_NAME_LENGTH);
  if (action == kRetryAction) {
    queue = destQ;
    queueManager = destQm;
  } else {
    // Resolves a name from the rule: one starting with &R or &r means the reply-to field, another
    // & name the original destination, and the rest stand as written.
    const auto named = [](const std::string& value, const char* reply, size_t replyLength,
                          const std::string& destination) {
      if (value.empty() || value[0] != '&') return value;
      const bool toReply = value.size() > 1 && (value[1] == 'R' || value[1] == 'r');
      return toReply ? fieldText(reply, replyLength) : destination;
    };
    queue = named(rule.text[kFwdQ], message.replyToQueueName, XK_Q_NAME_LENGTH, destQ);
    queueManager = named(rule.text[kFwdQm], message.replyToQueueManagerName, XK_Q_MGR_NAME_LENGTH,
                         destQm);
  }

  XKOD od = XKOD_DEFAULT;
  od.Version = 1;
  setField(od.ObjectName, queue);
  setField(od.ObjectQMgrName, queueManager);
  XKPMO pmo = XKPMO_DEFAULT;
  // The put joins the unit of work of the get, so the commit moves the message as a whole and a
  // backout leaves it where it was.
  pmo.options = XKPMO_SYNCPOINT | XKPMO_PASS_ALL_CONTEXT;
  pmo.contextReferenceHandle = hobj_;
  if (rule.number[kPutAut] == 1) {
    pmo.options |= XKPMO_ALTERNATE_USER_AUTHORITY;
    std::memcpy(od.AlternateUserId, message.userId, sizeof od.AlternateUserId);
  }
  XKMD md = message;
  // Only a forward can keep the header; a retry sends the message on without it. When the header
  // is dropped, its format, encoding and character set replace the descriptor's, because they
  // describe the data behind it.
  const bool wholeMessage = action == kForward && rule.number[kHeader] == 1;
  uint8_t* data = buffer_.data();
  int32_t dataLength = length;
  if (!wholeMessage) {
    std::memcpy(md.format, header.format, sizeof md.format);
    md.encoding = header.encoding;
    md.characterSet = header.characterSet;
    data += sizeof header;
    dataLength -= int32_t(sizeof header);
  }
  int32_t cc = 0, reason = 0;
  XKPUT1(hconn_, &od, &md, &pmo, dataLength, data, &cc, &reason);
  // A put that completes with a warning counts as delivered.
  if (cc != 2) return kOk;
  if (reason == kConnectionBroken) return kStopping;
  // Takes the identifiers from the received descriptor, since the put worked on the copy md.
  if (!pending_) pending_ = Ids::of(message);
  // The same reason at the same destination tells nothing new, so message 34 is left out. The
  // message is still backed out and counted as tried.
  if (reason == header.reason && queue == destQ && queueManager == destQm) return kNoRule;
  say(34, cc, reason);
  return kPutFailed;
}

// Accepts Y, YE and YES, or the same in lower case. Mixed case such as Yes fails, while an empty
// value matches because zero characters are compared.
bool leadingPartOfYes(const char* value) {
  const size_t n = std::strlen(value);
  return n <= 3 && (std::strncmp(value, "YES", n) == 0 || std::strncmp(value, "yes", n) == 0);
}

}  // namespace

// Expects the queue in args[0] and the queue manager in args[1], both optional. Each step runs
// only if the one before returned kOk, and the last result becomes the return code.
int runHandler(const std::vector<std::string>& args, FILE* rules, FILE* err) {
  const char* traceSetting = std::getenv("ZAZ_TRACE");
  traceOn = traceSetting != nullptr && leadingPartOfYes(traceSetting);
  TraceCall trace("main");
  const char* catalogueName = std::getenv("ZAZ_MSG");
  std::ifstream file(catalogueName == nullptr ? "" : catalogueName, std::ios::binary);
  if (catalogueName == nullptr || !file) {
    std::fputs("zaz-000  Unable to open message catalog\n"
               "check environment variable \"ZAZ_MSG\" is set to the\n"
               "path name of the message file\n", err);
    return trace.exit(kNoCatalogue);
  }
  MessageCatalogue catalogue;
  catalogue.read(std::string(std::istreambuf_iterator<char>(file), {}));
  Handler handler(catalogue, err);
  if (!args.empty() && !args[0].empty() && (args[0][0] == '?' || args[0][0] == '-')) {
    handler.say(16);
    return trace.exit(16);
  }
  int rc = kOk;
  if (args.size() > 1) rc = handler.connectQmgr(args[1]);
  if (rc == kOk) rc = handler.readRules(rules);
  if (rc == kOk) rc = handler.inquireQmAttrs();
  if (rc == kOk) {
    const std::string queue = handler.chooseQueue(args.empty() ? "" : args[0]);
    handler.say(8, 0, 0, {{"", queue}});
    rc = handler.processQueue(queue);
  }
  if (rc != kStopping) handler.say(9);
  // Only a connection made here is ended, and not after an error. A failing disconnect replaces
  // the result of the run.
  if (handler.ownsConnection() && rc < kFirstError) {
    const int disconnected = handler.disconnectQmgr();
    if (disconnected >= kFirstError) rc = disconnected;
  }
  return trace.exit(rc);
}

}  // namespace xk::dlq
