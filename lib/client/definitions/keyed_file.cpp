// Keyed record file: slots in file order, in-use slots chained in key order, an index of the
// keys per handle.
//
// A change runs under the exclusive lock. It first marks itself in the change word (pending,
// with its kind), then writes in an order that keeps every link pointing at a complete
// in-use slot: a new slot's data (and a moved end mark) before the header that puts it in
// use, the header before any link names it, and a slot is freed only after no link names it.
// Last it counts itself finished in the change word and synchronises the file once. A writer
// killed at any step therefore leaves, besides the pending mark, at worst one slot outside
// the chain or a key held twice, which the next change settles before it acts.
//
// Readers compare the change word before and after reading a record: the same unmarked word
// both times means no change touched the file in between, so the index and the bytes read
// are good without a lock.
#include "keyed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "byte_codec.h"
#include "keyed_file_index.h"
#include "keyed_file_io.h"
#include "return_codes.h"

using namespace xk::keyed;

struct rflHandle {
  int fd = -1;
  uint32_t mode = 0;
  uint32_t current = 0;  // slot of the record last read by rflReadK; 0 = none
  uint32_t keyLength = 0;
  uint32_t debug = 0;
  uint32_t readPosition = kFirstSlot;  // where rflReadn goes on
  uint8_t currentKey[rflMAX_KEY_LENGTH] = {};
  KeyIndex index;
};

namespace {

std::string_view keyOf(const rflHandle* h, const void* buffer) {
  return std::string_view(static_cast<const char*>(buffer), h->keyLength);
}

// Makes the index match the file, under a lock the caller holds. A writer first settles what
// an interrupted change left; a reader works from the settled view without writing.
uint32_t refreshIndex(rflHandle* h, bool settle) {
  uint64_t word;
  if (uint32_t rc = readChangeWord(h->fd, word)) return rc;
  bool pending = word != kNoChangeWord && changePending(uint32_t(word));
  if (h->index.valid && h->index.changeWord == word && !(settle && pending)) return rflOK;
  Repair repair;
  if (uint32_t rc = h->index.build(h->fd, h->keyLength, word, repair)) return rc;
  if (!settle || !pending) return rflOK;
  h->index.valid = false;
  for (const auto& [slot, links] : repair.links) {
    uint8_t b[8];
    xk::store_le32(b, links.first);
    xk::store_le32(b + 4, links.second);
    if (uint32_t rc = writeAt(h->fd, b, sizeof b, uint64_t(slot) + kPreviousField)) return rc;
  }
  for (uint32_t slot : repair.frees)
    if (uint32_t rc = writeWord(h->fd, 0, uint64_t(slot) + kDataLengthField)) return rc;
  uint32_t finished = changeFinished(uint32_t(word));
  if (uint32_t rc = writeWord(h->fd, finished, kChangeWordOffset)) return rc;
  if (uint32_t rc = syncData(h->fd)) return rc;
  h->index.changeWord = finished;
  h->index.valid = true;
  return rflOK;
}

// One change under the exclusive lock: marked pending before its first write, counted
// finished after its last, then synchronised. A failure leaves the mark for the next change
// to settle and drops the index.
class ChangeScope {
 public:
  explicit ChangeScope(rflHandle* h) : h_(h), lock_(h->fd, F_WRLCK) {}
  uint32_t begin() {
    if (uint32_t rc = lock_.result()) return rc;
    return refreshIndex(h_, true);
  }
  KeyIndex& index() { return h_->index; }
  // What the slot at offset 4 carries in its reserved word while this change runs.
  uint32_t reservedFor(uint32_t offset) const { return offset == kFirstSlot ? marked_ : 0; }
  uint32_t mark(Change kind) {
    h_->index.valid = false;
    uint64_t word = h_->index.changeWord;
    uint32_t base = word == kNoChangeWord ? 0 : uint32_t(word);
    marked_ = changeStarted(base, kind);
    if (word == kNoChangeWord) return rflOK;  // no slot yet: the first one carries the mark
    return writeWord(h_->fd, marked_, kChangeWordOffset);
  }
  uint32_t finish() {
    uint32_t finished = changeFinished(marked_);
    if (uint32_t rc = writeWord(h_->fd, finished, kChangeWordOffset)) return rc;
    if (uint32_t rc = syncData(h_->fd)) return rc;
    h_->index.changeWord = finished;
    h_->index.valid = true;
    return rflOK;
  }

 private:
  rflHandle* h_;
  FileLock lock_;
  uint32_t marked_ = 0;
};

void encodeHeader(uint8_t* b, uint32_t slotLength, uint32_t dataLength, uint32_t reserved,
                  uint32_t previous, uint32_t next) {
  xk::store_le32(b, slotLength);
  xk::store_le32(b + 4, dataLength);
  xk::store_le32(b + 8, reserved);
  xk::store_le32(b + 12, previous);
  xk::store_le32(b + 16, next);
}

// Places a record outside the chain with the given links: first fit in file order, else
// appended at the end mark. Data (and the moved end mark) go first, then the header that
// puts the slot in use.
uint32_t placeRecord(rflHandle* h, ChangeScope& change, const void* data, uint32_t length,
                     uint32_t previous, uint32_t next, IndexedSlot& placed) {
  KeyIndex& index = change.index();
  uint32_t offset = index.freeSlotFor(length);
  bool append = offset == 0;
  uint32_t slotLength;
  if (append) {
    if (uint64_t(index.endMark) + rflSLOT_HEADER_LENGTH + length + kEndMarkLength > UINT32_MAX)
      return EFBIG;
    offset = index.endMark;
    slotLength = length + rflSLOT_HEADER_LENGTH;
  } else {
    slotLength = index.freeSlots.at(offset);
  }
  std::vector<uint8_t> body(length + (append ? kEndMarkLength : 0), 0);
  std::memcpy(body.data(), data, length);
  if (uint32_t rc = writeAt(h->fd, body.data(), body.size(),
                            uint64_t(offset) + rflSLOT_HEADER_LENGTH))
    return rc;
  uint8_t hdr[rflSLOT_HEADER_LENGTH];
  encodeHeader(hdr, slotLength, length, change.reservedFor(offset), previous, next);
  if (uint32_t rc = writeAt(h->fd, hdr, sizeof hdr, offset)) return rc;
  if (append)
    index.endMark = offset + slotLength;
  else
    index.freeSlots.erase(offset);
  placed = {offset, slotLength, length};
  return rflOK;
}

// Sets the previous neighbour's next link and the next neighbour's previous link (0: none).
uint32_t linkNeighbours(rflHandle* h, uint32_t previous, uint32_t next, uint32_t nextOfPrevious,
                        uint32_t previousOfNext) {
  if (previous != 0)
    if (uint32_t rc = writeWord(h->fd, nextOfPrevious, uint64_t(previous) + kNextField)) return rc;
  if (next != 0)
    if (uint32_t rc = writeWord(h->fd, previousOfNext, uint64_t(next) + kPreviousField)) return rc;
  return rflOK;
}

uint32_t freeSlot(rflHandle* h, KeyIndex& index, const IndexedSlot& slot) {
  if (uint32_t rc = writeWord(h->fd, 0, uint64_t(slot.offset) + kDataLengthField)) return rc;
  index.freeSlots.emplace(slot.offset, slot.slotLength);
  return rflOK;
}

// Checks shared by update and delete; each failing check overrides the one before. The key
// is compared only when the buffer holds one.
uint32_t checkCurrentChange(const rflHandle* h, const void* buffer, uint32_t length) {
  uint32_t rc = rflOK;
  if (length < h->keyLength)
    rc = rflSHORT_LENGTH;
  else if (std::memcmp(buffer, h->currentKey, h->keyLength) != 0)
    rc = rflKEY_CHANGED;
  if (h->mode != rflMODE_UPDATE) rc = rflREAD_ONLY;
  if (h->current == 0) rc = rflNO_CURRENT;
  return rc;
}

// An update or delete of the current record, found as the file holds it now: another
// process may have moved or deleted it.
template <typename Body>
uint32_t changeCurrent(rflHandle* h, const void* buffer, uint32_t length, Body body) {
  if (h == nullptr) return rflNULL_HANDLE;
  if (uint32_t rc = checkCurrentChange(h, buffer, length)) return rc;
  ChangeScope change(h);
  uint32_t current = h->current;
  h->current = 0;
  if (uint32_t rc = change.begin()) return rc;
  auto it = change.index().records.find(keyOf(h, h->currentKey));
  if (it == change.index().records.end() || it->second.offset != current) return rflNO_CURRENT;
  return body(change, it);
}

// The neighbours' offsets of an indexed record.
std::pair<uint32_t, uint32_t> linksOf(const KeyIndex& index,
                                      decltype(KeyIndex::records)::iterator it) {
  uint32_t previous = it != index.records.begin() ? std::prev(it)->second.offset : 0;
  auto after = std::next(it);
  return {previous, after != index.records.end() ? after->second.offset : 0};
}

// Reads the indexed slot's header and up to *length bytes of its data in one call; false
// when the header no longer matches the index.
uint32_t readRecord(rflHandle* h, const IndexedSlot& slot, void* buffer, uint32_t* length,
                    bool& stale) {
  uint8_t hdr[rflSLOT_HEADER_LENGTH];
  uint32_t size = *length;
  uint32_t n = std::min(size, slot.dataLength);
  iovec parts[2] = {{hdr, sizeof hdr}, {buffer, n}};
  ssize_t got;
  do got = preadv(h->fd, parts, 2, off_t(slot.offset));
  while (got < 0 && errno == EINTR);
  if (got < 0) return systemError();
  stale = size_t(got) < sizeof hdr + n || xk::load_le32(hdr) != slot.slotLength ||
          xk::load_le32(hdr + 4) != slot.dataLength;
  if (stale) return rflOK;
  if (n >= h->keyLength)
    std::memcpy(h->currentKey, buffer, h->keyLength);
  else {
    size_t keyGot;
    if (uint32_t rc = readAt(h->fd, h->currentKey, h->keyLength,
                             uint64_t(slot.offset) + rflSLOT_HEADER_LENGTH, &keyGot))
      return rc;
  }
  h->current = slot.offset;
  h->readPosition = slot.offset + slot.slotLength;
  *length = slot.dataLength;
  return size < slot.dataLength ? rflTRUNCATED : rflOK;
}

const IndexedSlot* chooseRecord(const KeyIndex& index, std::string_view key, uint32_t option) {
  auto it = option == rflREAD_NEXT ? index.records.upper_bound(key) : index.records.lower_bound(key);
  if (it == index.records.end()) return nullptr;
  if (option == rflREAD_EQUAL && it->first != key) return nullptr;
  return &it->second;
}

// Without a lock: the change word read before and after the record must be the unmarked
// word the index was built for. False when the caller must take the locked path.
bool readUnlocked(rflHandle* h, std::string_view key, void* buffer, uint32_t* length,
                  uint32_t option, uint32_t& rc) {
  const KeyIndex& index = h->index;
  if (!index.valid || (index.changeWord != kNoChangeWord &&
                       changePending(uint32_t(index.changeWord))))
    return false;
  uint64_t before, after;
  if (readChangeWord(h->fd, before) != rflOK || before != index.changeWord) return false;
  const IndexedSlot* slot = chooseRecord(index, key, option);
  if (slot == nullptr) {
    rc = rflNOT_FOUND;
    return true;
  }
  uint32_t in = *length;
  bool stale = false;
  rc = readRecord(h, *slot, buffer, length, stale);
  if (rc != rflOK && rc != rflTRUNCATED) return true;
  if (!stale && readChangeWord(h->fd, after) == rflOK && after == before) return true;
  *length = in;
  h->current = 0;
  return false;
}

// Creates the file under a temporary name and links it into place, so that no process ever
// sees it without its magic. EEXIST when another process or thread created it first. The
// temporary name is the creating thread's own: threads of one process that create the file
// at once must not take each other's temporary file for one left by a dead process.
uint32_t createFile(const char* path, int& fd) {
  std::string temporary = std::string(path) + "." + std::to_string(getpid()) + "." +
                          std::to_string(gettid()) + ".new";
  for (int attempt = 0;; ++attempt) {
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0) break;
    if (errno != EEXIST || attempt > 0) return systemError();
    unlink(temporary.c_str());  // left by an earlier process of this id
  }
  uint32_t rc = fchmod(fd, 0660) == 0 ? uint32_t(rflOK) : systemError();
  if (rc == rflOK) {
    struct group g, *found = nullptr;
    char buf[1024];
    if (getgrnam_r("gzr", &g, buf, sizeof buf, &found) == 0 && found != nullptr)
      (void)fchown(fd, uid_t(-1), found->gr_gid);  // keeps the owner's group when not allowed
    static const uint8_t fresh[kMagicLength + kEndMarkLength] = {'V', 'D', 'X', 'R', 0, 0, 0, 0};
    rc = writeAt(fd, fresh, sizeof fresh, 0);
  }
  if (rc == rflOK) rc = fsync(fd) == 0 ? uint32_t(rflOK) : systemError();
  if (rc == rflOK && link(temporary.c_str(), path) != 0) rc = systemError();
  unlink(temporary.c_str());
  if (rc != rflOK) {
    close(fd);
    fd = -1;
  }
  return rc;
}

uint32_t openFile(const char* path, uint32_t mode, int& fd) {
  int flags = (mode == rflMODE_UPDATE ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  for (;;) {
    fd = open(path, flags);
    if (fd >= 0) return rflOK;
    if (errno != ENOENT) return systemError();
    if (mode != rflMODE_UPDATE) return rflNO_FILE;
    uint32_t rc = createFile(path, fd);
    if (rc != EEXIST) return rc;
  }
}

}  // namespace

namespace xk::keyed {
void setLockWait(uint32_t milliseconds) { lockWaitMilliseconds = milliseconds; }
}  // namespace xk::keyed

extern "C" {

uint32_t rflOpen(const char* path, uint32_t keyLength, uint32_t mode, rflHandle** handle) {
  *handle = nullptr;
  if (keyLength == 0 || keyLength > rflMAX_KEY_LENGTH) return rflKEY_TOO_LONG;
  int fd;
  if (uint32_t rc = openFile(path, mode, fd)) return rc;
  uint8_t magic[kMagicLength];
  size_t got = 0;
  uint32_t rc = readAt(fd, magic, sizeof magic, 0, &got);
  if (rc == rflOK && got < sizeof magic) rc = rflEND_OF_FILE;
  if (rc == rflOK && std::memcmp(magic, rflMAGIC, kMagicLength) != 0) rc = rflBAD_MAGIC;
  rflHandle* h = nullptr;
  if (rc == rflOK) {
    h = new (std::nothrow) rflHandle();
    if (h == nullptr) rc = xecS_E_NO_MEM;
  }
  if (rc != rflOK) {
    close(fd);
    return rc;
  }
  h->fd = fd;
  h->mode = mode;
  h->keyLength = keyLength;
  *handle = h;
  return rflOK;
}

uint32_t rflClose(rflHandle* h) {
  if (h == nullptr) return rflNULL_HANDLE;
  uint32_t rc = close(h->fd) == 0 ? uint32_t(rflOK) : systemError();
  delete h;
  return rc;
}

uint32_t rflDebug(rflHandle* h, uint32_t value) {
  if (h == nullptr) return rflNULL_HANDLE;
  h->debug = value;
  return rflOK;
}

const uint8_t* rflCurrentKey(const rflHandle* h) { return h->currentKey; }

uint32_t rflWrite(rflHandle* h, const void* buffer, uint32_t length) {
  if (h == nullptr) return rflNULL_HANDLE;
  if (h->mode != rflMODE_UPDATE) return rflREAD_ONLY;
  if (length < h->keyLength) return rflSHORT_LENGTH;
  ChangeScope change(h);
  if (uint32_t rc = change.begin()) return rc;
  KeyIndex& index = change.index();
  std::string_view key = keyOf(h, buffer);
  if (index.records.count(key) != 0) return rflDUPLICATE;
  auto [previous, next] = index.neighbours(key);
  if (uint32_t rc = change.mark(Change::insert)) return rc;
  IndexedSlot placed;
  if (uint32_t rc = placeRecord(h, change, buffer, length, previous, next, placed)) return rc;
  if (uint32_t rc = linkNeighbours(h, previous, next, placed.offset, placed.offset)) return rc;
  index.records.emplace(std::string(key), placed);
  return change.finish();
}

uint32_t rflUpdate(rflHandle* h, const void* buffer, uint32_t length) {
  return changeCurrent(h, buffer, length, [&](ChangeScope& change, auto it) -> uint32_t {
    KeyIndex& index = change.index();
    IndexedSlot old = it->second;
    auto [previous, next] = linksOf(index, it);
    if (length <= old.slotLength - rflSLOT_HEADER_LENGTH) {
      // In place: header and data in one write, so the record is never seen half changed.
      if (uint32_t rc = change.mark(Change::rewrite)) return rc;
      std::vector<uint8_t> slot(rflSLOT_HEADER_LENGTH + length);
      encodeHeader(slot.data(), old.slotLength, length, change.reservedFor(old.offset),
                   previous, next);
      std::memcpy(slot.data() + rflSLOT_HEADER_LENGTH, buffer, length);
      if (uint32_t rc = writeAt(h->fd, slot.data(), slot.size(), old.offset)) return rc;
      it->second.dataLength = length;
      return change.finish();
    }
    if (uint32_t rc = change.mark(Change::move)) return rc;
    IndexedSlot placed;
    if (uint32_t rc = placeRecord(h, change, buffer, length, previous, next, placed)) return rc;
    if (uint32_t rc = linkNeighbours(h, previous, next, placed.offset, placed.offset)) return rc;
    if (uint32_t rc = freeSlot(h, index, old)) return rc;
    it->second = placed;
    return change.finish();
  });
}

uint32_t rflDelete(rflHandle* h, const void* keyBuffer, uint32_t length) {
  return changeCurrent(h, keyBuffer, length, [&](ChangeScope& change, auto it) -> uint32_t {
    std::memset(h->currentKey, ' ', h->keyLength);
    KeyIndex& index = change.index();
    IndexedSlot old = it->second;
    auto [previous, next] = linksOf(index, it);
    if (uint32_t rc = change.mark(Change::remove)) return rc;
    if (uint32_t rc = linkNeighbours(h, previous, next, next, previous)) return rc;
    if (uint32_t rc = freeSlot(h, index, old)) return rc;
    index.records.erase(it);
    return change.finish();
  });
}

uint32_t rflReadK(rflHandle* h, const void* key, void* buffer, uint32_t* length,
                  uint32_t option) {
  if (h == nullptr) return rflNULL_HANDLE;
  std::string_view wanted = keyOf(h, key);
  uint32_t rc;
  if (readUnlocked(h, wanted, buffer, length, option, rc)) return rc;
  FileLock lock(h->fd, F_RDLCK);
  if (uint32_t lrc = lock.result()) return lrc;
  if (uint32_t irc = refreshIndex(h, false)) return irc;
  const IndexedSlot* slot = chooseRecord(h->index, wanted, option);
  if (slot == nullptr) return rflNOT_FOUND;
  bool stale = false;
  rc = readRecord(h, *slot, buffer, length, stale);
  return stale ? uint32_t(rflDAMAGED) : rc;
}

uint32_t rflReadn(rflHandle* h, void* buffer, uint32_t* length) {
  if (h == nullptr) return rflNULL_HANDLE;
  FileLock lock(h->fd, F_RDLCK);
  if (uint32_t rc = lock.result()) return rc;
  if (uint32_t rc = refreshIndex(h, false)) return rc;
  const KeyIndex& index = h->index;
  uint32_t position = h->readPosition;
  const IndexedSlot* slot = nullptr;
  for (const auto& [key, s] : index.records)
    if (s.offset >= position && (slot == nullptr || s.offset < slot->offset)) slot = &s;
  if (slot == nullptr) {
    h->readPosition = index.endMark;
    return rflNOT_FOUND;
  }
  uint32_t keep = h->current;
  uint8_t keepKey[rflMAX_KEY_LENGTH];
  std::memcpy(keepKey, h->currentKey, h->keyLength);
  bool stale = false;
  uint32_t rc = readRecord(h, *slot, buffer, length, stale);
  h->current = keep;  // only rflReadK makes a record current
  std::memcpy(h->currentKey, keepKey, h->keyLength);
  return stale ? uint32_t(rflDAMAGED) : rc;
}

}  // extern "C"
