/* Platform stand-in of the queue manager: the queue manager's state and the operations that
 * the request dispatcher runs against it. Every operation runs under `mutex` held alone, except
 * the puts and gets that touch one queue's messages and nothing else shared: those run with
 * `mutex` shared and the queue's own lock, side by side with those of other queues, and give
 * needsWhole() when they find that they would touch more (a unit of work, the journal, a
 * trigger, a fault set, several queues), to be run again with `mutex` held alone. `changed` is
 * notified whenever a message may have become available or the queue manager's state moved
 * (quiescing, stopping), so that waiting gets look again. */
#ifndef XK_PLATFORM_QMGR_QUEUE_MANAGER_H
#define XK_PLATFORM_QMGR_QUEUE_MANAGER_H

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

#include "journal.h"
#include "objects.h"
#include "wire.h"

namespace xkqm {

struct Result {
  int32_t cc = XKCC_OK;
  int32_t reason = XKRC_NONE;
  bool failed() const { return cc == XKCC_FAILED; }
};
inline Result fail(int32_t reason) { return {XKCC_FAILED, reason}; }
inline Result warn(int32_t reason) { return {XKCC_WARNING, reason}; }
// The call must run again with the queue manager's mutex held alone; never a reply.
constexpr int32_t kNeedsWhole = -1;
inline Result needsWhole() { return {XKCC_FAILED, kNeedsWhole}; }

// How much of the queue manager an operation holds: all of it, or the mutex shared and the
// lock of the one queue it works on.
enum class Access { whole, queue };

// A readers-writer lock that lets a waiting writer in before new readers, so that a stream of
// puts and gets never keeps a connect, an open or a commit waiting.
class StateMutex {
 public:
  StateMutex();
  ~StateMutex();
  StateMutex(const StateMutex&) = delete;
  StateMutex& operator=(const StateMutex&) = delete;
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

using UnitId = std::array<uint8_t, XK_UOW_ID_LENGTH>;

struct Identity {
  char userId[XK_USER_ID_LENGTH];
  char applName[XK_PUT_APPL_NAME_LENGTH];
  int32_t applType = XKAT_UNIX;
  uint8_t token[XK_ACCOUNTING_TOKEN_LENGTH];
};

// Where the messages of one destination go.
struct Destination {
  Object* queue = nullptr;          // the local queue, or the transmission queue
  bool remote = false;              // messages get a transmission header
  std::string remoteQ, remoteQmgr;  // names for that header and the resolved names
  bool channelCorrel = false;       // the messages' correlation identifier is channelId's
  std::array<uint8_t, 24> channelId{};
  Result result;
};

struct Handle {
  int32_t hobj = 0;
  uint64_t serial = 0;              // unique in the run: owner of browse locks
  int32_t options = 0;
  Object* object = nullptr;         // the object opened: what inquire and set act on
  Object* input = nullptr;          // the local queue that gets and browses read
  std::string name;                 // the name it was opened by
  std::string alternateUser;        // with XKOO_ALTERNATE_USER_AUTHORITY: the user puts carry
  std::vector<Destination> dests;   // for output: one, or a distribution list
  bool list = false;
  bool countsInput = false, countsOutput = false, exclusive = false;
  bool hasCursor = false;
  MsgKey cursor{};
  bool hasContext = false;          // saved context of the last message got
  XKMD context{};
};

struct Unit {
  uint64_t serial = 0;
  UnitId id{};
  bool prepared = false;
  uint64_t owner = 0;               // connection; 0 once in doubt without one
  std::vector<std::pair<Object*, MsgKey>> puts, gets;
  std::vector<std::string> pads;
};

struct ScratchPad {
  int32_t size = 0;
  std::vector<uint8_t> data;
  UnitId lastUnit{};
  uint64_t pendingUnit = 0;         // unit holding an uncommitted write
  std::vector<uint8_t> pending;
};

struct Connection {
  uint64_t id = 0;
  int fd = -1;
  Identity identity{};              // the identity puts carry by default
  Identity own{};                   // the process's, restored when an adoption ends
  bool adopted = false;
  std::map<int32_t, Handle> handles;
  int32_t nextHobj = 1;
  std::map<int32_t, std::string> pads;
  int32_t nextPad = 1;
  uint64_t unit = 0;                // its open unit of work
};

struct OpenRequest {
  int32_t type = XKOT_Q;
  std::string name, qmgr, dynamicName, alternateUser;
  std::vector<std::pair<std::string, std::string>> records;  // distribution list
  bool wantResponses = false;
  int32_t options = 0;
  // For a queue at another queue manager: the transmission queue to use (empty: the one the
  // queue manager's name resolves to) and the correlation identifier of its messages.
  std::string transmissionQueue;
  std::array<uint8_t, 24> channelId{};
};
struct OpenReply {
  int32_t hobj = -1;
  std::string name, qmgr;
  int32_t known = 0, unknown = 0, invalid = 0;
  std::vector<XKRR> responses;
};

struct PutRequest {
  int32_t options = 0;
  int32_t contextHandle = 0;
  int32_t recordFields = 0;
  int32_t recordCount = 0;
  std::vector<uint8_t> records;     // put-message records, back to back
  bool wantResponses = false;
  std::string alternateUser;        // from the descriptor of a put1
};
struct PutReply {
  int32_t known = 0, unknown = 0, invalid = 0;
  std::string resolvedQ, resolvedQmgr;
  std::vector<uint8_t> records;
  std::vector<XKRR> responses;
};

struct GetReply {
  std::vector<uint8_t> data;        // what fits the caller's buffer
  int32_t dataLength = 0;
};

class QueueManager {
 public:
  QueueManager(std::string name, std::string directory);

  // Rebuilds the state from the journal (the default objects when there is none) and writes
  // the compact snapshot. False when the journal cannot be written.
  bool start();

  StateMutex mutex;
  std::condition_variable_any changed;

  // ---- connections
  Result connect(Connection& c, const std::string& program, uid_t uid);
  void endConnection(Connection& c);  // backs out, leaves a prepared unit in doubt
  bool quiescing() const { return quiescing_; }
  bool stopping() const { return stopping_; }
  void quiesce();
  void stop();

  // ---- objects
  Result open(Connection& c, const OpenRequest& rq, OpenReply& rp);
  Result close(Connection& c, int32_t hobj, int32_t options);
  Result inquire(Connection& c, int32_t hobj, const std::vector<int32_t>& selectors,
                 int32_t intCount, int32_t charLength, std::vector<int32_t>& ints,
                 std::string& chars);
  Result set(Connection& c, int32_t hobj, const std::vector<int32_t>& selectors,
             const std::vector<int32_t>& ints, const std::string& chars);

  // ---- messages
  Result put(Connection& c, int32_t hobj, XKMD& md, const PutRequest& rq,
             const std::vector<uint8_t>& data, PutReply& rp, Access access = Access::whole);
  Result put1(Connection& c, const OpenRequest& od, XKMD& md, const PutRequest& rq,
              const std::vector<uint8_t>& data, PutReply& rp);
  // One attempt; 2033 when nothing matches yet (the dispatcher waits and tries again).
  Result get(Connection& c, int32_t hobj, XKMD& md, XKGMO& gmo, int32_t bufferLength,
             GetReply& rp, Access access = Access::whole);
  // Checks that a get may wait on the handle (inhibited, quiescing, stopping).
  Result waitCheck(Connection& c, int32_t hobj, int32_t options);

  // ---- units of work and scratch pads
  Result commit(Connection& c);
  Result backout(Connection& c);
  Result prepare(Connection& c);
  Result resolve(const UnitId& id, int32_t action);
  Result adopt(Connection& c, int32_t options, const Identity& who);
  Result padCreate(Connection& c, const std::string& name, int32_t size);
  Result padOpen(Connection& c, const std::string& name, int32_t& handle);
  Result padQuery(Connection& c, int32_t handle, int32_t bufferLength,
                  std::vector<uint8_t>& out, int32_t& length);
  Result padUpdate(Connection& c, int32_t handle, int32_t options,
                   const std::vector<uint8_t>& buffer);
  Result padClose(Connection& c, int32_t handle);
  Result padDelete(Connection& c, const std::string& name);

  // ---- control
  // words: kind, name, then KEY=VALUE settings.
  Result define(const std::vector<std::string>& words, bool replace);
  Result deleteObject(int32_t type, const std::string& name);
  // Writes the objects of a type whose names match the pattern (a name, or a prefix and '*'),
  // in name order: for each its name, its integer attributes and its character attributes.
  void listObjects(int32_t type, const std::string& pattern, ByteWriter& w);
  // Makes `call` on the queue (or "*", any) fail with the reason, `count` times (0: until
  // cleared with reason 0).
  void setFault(const std::string& call, const std::string& queue, int32_t reason,
                int32_t count);
  // Result of a fault set for the call on the queue, if one is set and `applies` (when
  // given) accepts its reason; a fault that does not apply stays set and is not counted.
  bool faulted(const char* call, const std::string& queue, Result& r,
               bool (*applies)(int32_t reason) = nullptr);

  const std::string& name() const { return name_; }
  int32_t ccsid() const;

 private:
  // journal and replay (qm_state.cpp)
  void defineDefaults();
  void applyRecord(RecordType type, const uint8_t* p, size_t n);
  void applyOps(const uint8_t* p, size_t n, Unit* unit);
  std::vector<std::vector<uint8_t>> snapshot() const;
  bool journalObject(const Object& o);
  bool journalCommit(const std::vector<uint8_t>& ops);

  // objects (qm_objects.cpp)
  std::map<std::string, std::unique_ptr<Object>>& tableFor(int32_t type);
  Object* find(int32_t type, const std::string& name);
  Result resolveDestination(const std::string& name, const std::string& qmgr, Destination& d);
  Result transmissionQueueFor(const std::string& qmgr, Destination& d);
  Result namedTransmissionQueue(const std::string& xmit, Destination& d);
  Result openQueue(Connection& c, const OpenRequest& rq, Handle& h, OpenReply& rp);
  Result createDynamic(Connection& c, const Object& model, const std::string& pattern,
                       Object*& created);
  void releaseHandle(Connection& c, Handle& h);
  void dropQueue(Object* q);
  Handle* handleOf(Connection& c, int32_t hobj);

  // messages (qm_messages.cpp)
  Result putChecked(Connection& c, Handle& h, XKMD& md, const PutRequest& rq,
                    const std::vector<uint8_t>& data, PutReply& rp);
  Result putToDestinations(Connection& c, Handle& h, XKMD& md, const PutRequest& rq,
                           const std::vector<uint8_t>& data, PutReply& rp);
  Result putOne(Connection& c, Destination& d, const XKMD& md, const std::vector<uint8_t>& data,
                bool syncpoint);
  // The destinations of a list that share a transmission queue with distribution lists on go
  // as one message with a distribution header; which ones did.
  std::vector<bool> putTogether(Connection& c, Handle& h, const XKMD& md, const PutRequest& rq,
                                const std::vector<uint8_t>& data, size_t recLength,
                                bool syncpoint);
  Result setContext(Connection& c, Handle& h, XKMD& md, const PutRequest& rq);
  void messageArrived(Object& q, const Message& m);
  void triggerCheck(Object& q, const Message* m);
  void generateMessageId(uint8_t* id);
  Message* findMessage(Handle& h, const XKMD& md, int32_t options, int32_t match, MsgKey& key);
  // Whether the put can run with the queue access: one local destination, no unit, no
  // journal, no trigger.
  bool putStaysInQueue(const Handle& h, const XKMD& md, const PutRequest& rq) const;

  // units (qm_units.cpp)
  Unit& unitOf(Connection& c);
  Unit* takeUnit(Connection& c);
  void settle(Unit& u, bool commit);
  Result commitUnit(Unit& u, bool journaled);
  void backoutUnit(Unit& u);
  std::vector<uint8_t> unitOps(const Unit& u) const;
  Unit* findUnit(const UnitId& id);

  std::string name_;
  std::string directory_;
  Journal journal_;
  bool replaying_ = false;
  bool quiescing_ = false;
  bool stopping_ = false;
  Object qmgr_;
  std::map<std::string, std::unique_ptr<Object>> queues_, namelists_, processes_;
  std::vector<std::unique_ptr<Object>> deletedQueues_;  // deleted, handles still open
  std::map<std::string, ScratchPad> pads_;
  std::map<uint64_t, Unit> units_;
  std::atomic<uint64_t> nextSeq_{1};
  uint64_t nextSerial_ = 1;
  std::atomic<uint64_t> idCounter_{0};
  uint64_t runStamp_ = 0;
  std::map<std::pair<std::string, std::string>, std::pair<int32_t, int32_t>> faults_;
};

}  // namespace xkqm

#endif
