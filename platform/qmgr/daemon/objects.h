/* Platform stand-in of the queue manager: the objects it owns (queues, namelists, processes and
 * the queue-manager object), the messages on its queues and their attributes. */
#ifndef XK_PLATFORM_QMGR_OBJECTS_H
#define XK_PLATFORM_QMGR_OBJECTS_H

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "xkm.h"

namespace xkqm {

// Kinds of object, as one bit each, for the attribute table.
enum Kind : uint32_t {
  kLocal = 1, kModel = 2, kAlias = 4, kRemote = 8, kNamelist = 16, kProcess = 32, kQmgr = 64,
};

// Messages are kept in priority order, then in order of arrival.
struct MsgKey {
  int32_t negPriority;
  uint64_t seq;
  auto operator<=>(const MsgKey&) const = default;
};

struct Message {
  XKMD md{};                   // version-2 image as it was put
  std::vector<uint8_t> data;
  bool persistent = false;
  uint64_t putUnit = 0;        // unit of work whose put is not yet committed
  uint64_t getUnit = 0;        // unit of work that got it under syncpoint
  uint64_t lockedBy = 0;       // handle that browsed it with lock
};

// The lock of one queue's messages. A copy of an object gets a lock of its own.
struct QueueLock {
  QueueLock() = default;
  QueueLock(const QueueLock&) {}
  QueueLock& operator=(const QueueLock&) { return *this; }
  std::mutex mutex;
};

struct Object {
  int32_t type = XKOT_Q;
  std::string name;
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, std::string> chars;   // each at its attribute's width
  std::map<MsgKey, Message> messages;
  // Run-time state, never journaled.
  int32_t openInput = 0;
  int32_t openOutput = 0;
  int32_t handles = 0;
  bool exclusiveInput = false;
  uint64_t temporaryOwner = 0;            // connection that created a temporary dynamic queue
  bool deleted = false;                   // deleted while handles were still open
  QueueLock lock;                         // of `messages`, for puts and gets run side by side

  Kind kind() const;
  int32_t intAttr(int32_t selector) const;
  std::string charAttr(int32_t selector) const;   // trimmed
  bool isLocalQueue() const { return type == XKOT_Q && intAttr(XKIA_Q_TYPE) == XKQT_LOCAL; }
  bool isTemporary() const { return intAttr(XKIA_DEFINITION_TYPE) == XKQDT_TEMPORARY_DYNAMIC; }
  int32_t depth() const;  // committed messages, including those got in an open unit
};

// One attribute: its selector, the name the control command uses, width of a character
// attribute (0 for an integer), the kinds that have it, whether XKSET may change it, and the
// default.
struct Attribute {
  int32_t selector;
  const char* name;
  uint16_t width;
  uint32_t kinds;
  bool settable;
  int32_t defaultInt;
  const char* defaultText;
};

const Attribute* findAttribute(int32_t selector);
const Attribute* findAttribute(const std::string& name);   // without regard to case
// A new object of the kind with every attribute at its default.
Object newObject(Kind kind, const std::string& name);
Kind kindOfName(const std::string& word, bool& ok);        // "local", "model", ...

}  // namespace xkqm

#endif
