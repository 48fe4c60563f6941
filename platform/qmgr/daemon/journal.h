/* Platform stand-in of the queue manager: the journal, an append-only file of the queue
 * manager's committed changes, so that a restart after any end (kill -9 included) rebuilds
 * every object, committed persistent message, scratch pad and unit of work left in doubt.
 *
 * File "<qm dir>/journal", mode 0640. Each record:
 *   u32 "XKJR" | u32 payload length | u32 checksum of the payload | payload
 * The payload's first word is its RecordType. A record is written whole with one write and
 * made durable (fdatasync) before the change it records is acknowledged; a torn or damaged
 * record at the end (a write cut short by the end of the process) ends the replay there and
 * is cut off. At start the daemon rewrites the journal as a compact snapshot of its state
 * (written to "journal.tmp", synced, then renamed over the journal). */
#ifndef XK_PLATFORM_QMGR_JOURNAL_H
#define XK_PLATFORM_QMGR_JOURNAL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xkqm {

enum class RecordType : uint32_t {
  define = 1,   // an object, whole (a later define of the same name replaces it)
  remove,       // an object deleted: type, name
  commit,       // the operations of one committed change
  prepare,      // a unit of work left in doubt: its identifier, then its operations
  resolve,      // an in-doubt unit settled: identifier, 4 commit or 5 back out
};

// Operations inside commit and prepare records.
enum class OpType : uint32_t {
  put = 1,      // queue name, priority, sequence number (two words), descriptor, data
  remove,       // queue name, priority, sequence number: the message left the queue
  padCreate,    // scratch-pad name, size
  padWrite,     // scratch-pad name, unit-of-work identifier, data
  padDelete,    // scratch-pad name
  backout,      // queue name, priority, sequence number, new back-out count
};

class Journal {
 public:
  ~Journal();
  // Opens (creating) the journal for appending; false with errno on failure.
  bool open(const std::string& path);
  // Appends one record and makes it durable. False when it could not be written.
  bool append(RecordType type, const std::vector<uint8_t>& payload);
  // Replaces the journal with the records given (each: type word then payload), durably.
  bool rewrite(const std::vector<std::vector<uint8_t>>& records);
  // Reads every whole record in order; cuts off a torn tail.
  static bool replay(const std::string& path,
                     const std::function<void(RecordType, const uint8_t*, size_t)>& apply);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace xkqm

#endif
