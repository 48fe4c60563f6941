// Keyed record file: slots in file order, in-use slots chained in key order.
//
// Crash safety rests on the order of writes: a new slot's data (and a moved end mark) is
// written and synchronised before its header turns it into an in-use slot, and the header
// before any link points at it; a slot is freed only after no link points at it any more. A
// writer killed at any step therefore leaves every link pointing at a complete in-use slot,
// at worst with one slot outside the chain or a key held twice (a move that did not finish).
// The next change checks the whole file and links or frees such slots before it acts.
#include "keyed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "byte_codec.h"
#include "return_codes.h"

struct rflHandle {
  int fd;
  uint32_t mode;
  uint32_t current;      // slot of the record last read by rflReadK; 0 = none
  uint32_t searchStart;  // in-use slot where the last key search stopped; 0 = none
  uint32_t keyLength;
  uint32_t debug;
  uint32_t readPosition;  // where rflReadn goes on
  uint8_t currentKey[rflMAX_KEY_LENGTH];
};

namespace {

constexpr uint32_t kMagicLength = 4;
constexpr uint32_t kFirstSlot = kMagicLength;
constexpr uint32_t kEndMarkLength = 4;
constexpr uint32_t kDataLengthField = 4;
constexpr uint32_t kPreviousField = 12;
constexpr uint32_t kNextField = 16;

struct SlotHeader {
  uint32_t slotLength = 0;
  uint32_t dataLength = 0;
  uint32_t previous = 0;
  uint32_t next = 0;
  bool endMark() const { return slotLength == 0; }
  bool inUse() const { return slotLength != 0 && dataLength != 0; }
};

uint32_t systemError() { return errno != 0 ? uint32_t(errno) : uint32_t(EIO); }

// Reads up to n bytes; *got tells how many the file had.
uint32_t readAt(int fd, void* buffer, size_t n, uint64_t offset, size_t* got) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<uint8_t*>(buffer) + done, n - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return systemError();
    }
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return rflOK;
}

uint32_t writeAt(int fd, const void* buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    errno = 0;
    ssize_t r = pwrite(fd, static_cast<const uint8_t*>(buffer) + done, n - done,
                       off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return systemError();
    done += size_t(r);
  }
  return rflOK;
}

uint32_t writeWord(int fd, uint32_t value, uint64_t offset) {
  uint8_t b[4];
  xk::store_le32(b, value);
  return writeAt(fd, b, sizeof b, offset);
}

uint32_t syncFile(int fd) { return fsync(fd) == 0 ? uint32_t(rflOK) : systemError(); }

// Whole-file advisory lock held for one operation. Open-file-description locks belong to the
// handle's descriptor, so closing another descriptor of the file in this process keeps them.
class FileLock {
 public:
  FileLock(int fd, short type) : fd_(fd) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        result_ = systemError();
        return;
      }
    }
    held_ = true;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (!held_) return;
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &fl);
  }
  uint32_t result() const { return result_; }

 private:
  int fd_;
  bool held_ = false;
  uint32_t result_ = rflOK;
};

// One operation's view of the file: its size bounds every offset, length and walk.
class FileView {
 public:
  explicit FileView(rflHandle* h) : h_(h) {}

  uint32_t start() {
    struct stat st;
    if (fstat(h_->fd, &st) != 0) return systemError();
    if (st.st_size < off_t(kMagicLength + kEndMarkLength)) return rflEND_OF_FILE;
    if (uint64_t(st.st_size) > UINT32_MAX) return rflDAMAGED;
    size_ = uint32_t(st.st_size);
    return rflOK;
  }
  uint32_t size() const { return size_; }
  // Slots are at least a header long, so no walk over the file needs more steps than this.
  uint32_t stepLimit() const { return size_ / rflSLOT_HEADER_LENGTH + 2; }

  // Links are checked only for walks that follow them; the change path rebuilds them.
  uint32_t header(uint32_t offset, SlotHeader& out, bool followsLinks = true) const {
    out = SlotHeader();
    if (offset < kFirstSlot || uint64_t(offset) + kEndMarkLength > size_) return rflEND_OF_FILE;
    uint8_t b[rflSLOT_HEADER_LENGTH];
    size_t got;
    if (uint32_t rc = readAt(h_->fd, b, sizeof b, offset, &got)) return rc;
    if (got < kEndMarkLength) return rflEND_OF_FILE;
    out.slotLength = xk::load_le32(b);
    if (out.endMark()) return rflOK;
    if (got < sizeof b) return rflEND_OF_FILE;
    out.dataLength = xk::load_le32(b + 4);
    out.previous = xk::load_le32(b + 12);
    out.next = xk::load_le32(b + 16);
    if (out.slotLength < rflSLOT_HEADER_LENGTH ||
        out.dataLength > out.slotLength - rflSLOT_HEADER_LENGTH)
      return rflDAMAGED;
    if (uint64_t(offset) + out.slotLength > size_) return rflEND_OF_FILE;
    if (!out.inUse()) return rflOK;  // a free slot's stale links are never followed
    if (out.dataLength < h_->keyLength) return rflDAMAGED;
    if (followsLinks && (!linkFits(out.previous) || !linkFits(out.next))) return rflDAMAGED;
    return rflOK;
  }

  uint32_t key(uint32_t offset, uint8_t* out) const { return data(offset, out, h_->keyLength); }

  uint32_t data(uint32_t offset, void* out, uint32_t n) const {
    size_t got;
    if (uint32_t rc = readAt(h_->fd, out, n, uint64_t(offset) + rflSLOT_HEADER_LENGTH, &got))
      return rc;
    return got < n ? rflEND_OF_FILE : rflOK;
  }

 private:
  bool linkFits(uint32_t link) const {
    return link == 0 ||
           (link >= kFirstSlot && uint64_t(link) + rflSLOT_HEADER_LENGTH <= size_);
  }
  rflHandle* h_;
  uint32_t size_ = 0;
};

// find_record: settles at the key or between its two neighbours, from the last search
// position. The walk never reverses direction and is bounded by the file size.
uint32_t findRecord(rflHandle* h, const FileView& view, const uint8_t* key, SlotHeader& found,
                    uint32_t& foundAt) {
  uint32_t position = h->searchStart != 0 ? h->searchStart : kFirstSlot;
  bool fromFirst = position == kFirstSlot;
  bool sawGreater = false, sawSmaller = false;
  int lastComparison = 0;
  std::vector<uint8_t> slotKey(h->keyLength);
  for (uint32_t steps = 0;; ++steps) {
    if (steps > 2 * view.stepLimit()) return rflDAMAGED;
    SlotHeader hdr;
    if (uint32_t rc = view.header(position, hdr)) return rc;
    if (hdr.endMark()) {
      // A start slot freed by another process may lie behind every record: begin again.
      if (lastComparison == 0 && !fromFirst) {
        position = kFirstSlot;
        fromFirst = true;
        continue;
      }
      return lastComparison > 0 ? rflABOVE : lastComparison < 0 ? rflBELOW : rflNOT_FOUND;
    }
    if (!hdr.inUse()) {
      position += hdr.slotLength;
      continue;
    }
    found = hdr;
    foundAt = position;
    h->searchStart = position;
    if (uint32_t rc = view.key(position, slotKey.data())) return rc;
    int c = std::memcmp(slotKey.data(), key, h->keyLength);
    if (c == 0) return rflOK;
    lastComparison = c;
    if (c > 0) {
      if (sawSmaller || hdr.previous == 0) return rflABOVE;
      sawGreater = true;
      position = hdr.previous;
    } else {
      if (sawGreater || hdr.next == 0) return rflBELOW;
      sawSmaller = true;
      position = hdr.next;
    }
  }
}

struct Slot {
  uint32_t offset;
  SlotHeader header;
  std::string key;  // in-use slots only
};

// The whole file as the change path sees it, checked and put right.
struct FileMap {
  std::vector<Slot> slots;    // file order
  std::vector<size_t> chain;  // in-use slots (indices into slots) in key order
  uint32_t endMark = 0;

  const Slot* chainAt(size_t i) const { return i < chain.size() ? &slots[chain[i]] : nullptr; }
  // Position in the chain of the first key not below the one given.
  size_t lowerBound(const std::string& key) const {
    return size_t(std::lower_bound(chain.begin(), chain.end(), key,
                                   [&](size_t s, const std::string& k) {
                                     return slots[s].key < k;
                                   }) -
                  chain.begin());
  }
  // First fit in file order; 0 when the record is to be appended at the end mark.
  uint32_t freeSlotFor(uint32_t length) const {
    for (const Slot& s : slots)
      if (!s.header.inUse() && s.header.slotLength - rflSLOT_HEADER_LENGTH >= length)
        return s.offset;
    return 0;
  }
  const Slot* at(uint32_t offset) const {
    for (const Slot& s : slots)
      if (s.offset == offset) return &s;
    return nullptr;
  }
};

uint32_t scanFile(rflHandle* h, const FileView& view, FileMap& map) {
  uint32_t position = kFirstSlot;
  std::vector<uint8_t> key(h->keyLength);
  for (uint32_t steps = 0;; ++steps) {
    if (steps > view.stepLimit()) return rflDAMAGED;
    Slot s{position, {}, {}};
    if (uint32_t rc = view.header(position, s.header, false)) return rc;
    if (s.header.endMark()) {
      map.endMark = position;
      return rflOK;
    }
    if (s.header.inUse()) {
      if (uint32_t rc = view.key(position, key.data())) return rc;
      s.key.assign(reinterpret_cast<const char*>(key.data()), key.size());
    }
    map.slots.push_back(std::move(s));
    position += map.slots.back().header.slotLength;
  }
}

// Puts right what an interrupted change left: of slots holding one key, keeps the one the
// chain points to (a move's new slot once linked), frees the others, and links every in-use
// slot in key order. Links are fixed before anything is freed.
uint32_t repairChain(rflHandle* h, FileMap& map) {
  std::set<uint32_t> linkedFromBelow, linkedFromAbove;
  std::vector<size_t> inUse;
  for (size_t i = 0; i < map.slots.size(); ++i) {
    if (!map.slots[i].header.inUse()) continue;
    inUse.push_back(i);
    linkedFromBelow.insert(map.slots[i].header.next);
    linkedFromAbove.insert(map.slots[i].header.previous);
  }
  std::stable_sort(inUse.begin(), inUse.end(),
                   [&](size_t a, size_t b) { return map.slots[a].key < map.slots[b].key; });
  std::vector<size_t> losers;
  for (size_t i = 0; i < inUse.size();) {
    size_t j = i;
    while (j < inUse.size() && map.slots[inUse[j]].key == map.slots[inUse[i]].key) ++j;
    size_t keep = inUse[i];
    for (int pass = 0; pass < 2 && j - i > 1; ++pass) {
      const std::set<uint32_t>& refs = pass == 0 ? linkedFromBelow : linkedFromAbove;
      auto it = std::find_if(inUse.begin() + long(i), inUse.begin() + long(j),
                             [&](size_t s) { return refs.count(map.slots[s].offset) != 0; });
      if (it != inUse.begin() + long(j)) {
        keep = *it;
        break;
      }
    }
    map.chain.push_back(keep);
    for (size_t k = i; k < j; ++k)
      if (inUse[k] != keep) losers.push_back(inUse[k]);
    i = j;
  }
  bool changed = false;
  for (size_t i = 0; i < map.chain.size(); ++i) {
    Slot& s = map.slots[map.chain[i]];
    uint32_t previous = i > 0 ? map.slots[map.chain[i - 1]].offset : 0;
    uint32_t next = i + 1 < map.chain.size() ? map.slots[map.chain[i + 1]].offset : 0;
    if (s.header.previous == previous && s.header.next == next) continue;
    uint8_t links[8];
    xk::store_le32(links, previous);
    xk::store_le32(links + 4, next);
    if (uint32_t rc = writeAt(h->fd, links, sizeof links, uint64_t(s.offset) + kPreviousField))
      return rc;
    s.header.previous = previous;
    s.header.next = next;
    changed = true;
  }
  for (size_t i : losers) {
    if (uint32_t rc = writeWord(h->fd, 0, uint64_t(map.slots[i].offset) + kDataLengthField))
      return rc;
    map.slots[i].header.dataLength = 0;
    map.slots[i].key.clear();
    changed = true;
  }
  if (changed) {
    h->searchStart = 0;
    return syncFile(h->fd);
  }
  return rflOK;
}

// Makes a slot of the record at `offset` that is not yet part of the chain: data (and the
// moved end mark when appending) first, synchronised, then the header that puts it in use.
uint32_t writeSlot(rflHandle* h, uint32_t offset, uint32_t slotLength, const void* data,
                   uint32_t length, bool append, uint32_t previous, uint32_t next) {
  std::vector<uint8_t> body(length + (append ? kEndMarkLength : 0), 0);
  std::memcpy(body.data(), data, length);
  if (uint32_t rc = writeAt(h->fd, body.data(), body.size(),
                            uint64_t(offset) + rflSLOT_HEADER_LENGTH))
    return rc;
  if (uint32_t rc = syncFile(h->fd)) return rc;
  uint8_t hdr[rflSLOT_HEADER_LENGTH];
  xk::store_le32(hdr, slotLength);
  xk::store_le32(hdr + 4, length);
  xk::store_le32(hdr + 8, 0);
  xk::store_le32(hdr + 12, previous);
  xk::store_le32(hdr + 16, next);
  if (uint32_t rc = writeAt(h->fd, hdr, sizeof hdr, offset)) return rc;
  return syncFile(h->fd);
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

// Places a record of `length` bytes outside the chain, with the given links: first fit in
// file order, else appended at the end mark.
uint32_t placeRecord(rflHandle* h, const FileMap& map, const void* data, uint32_t length,
                     uint32_t previous, uint32_t next, uint32_t& placedAt) {
  uint32_t offset = map.freeSlotFor(length);
  uint32_t slotLength;
  bool append = offset == 0;
  if (append) {
    if (uint64_t(map.endMark) + rflSLOT_HEADER_LENGTH + length + kEndMarkLength > UINT32_MAX)
      return EFBIG;
    offset = map.endMark;
    slotLength = length + rflSLOT_HEADER_LENGTH;
  } else {
    slotLength = map.at(offset)->header.slotLength;
  }
  placedAt = offset;
  return writeSlot(h, offset, slotLength, data, length, append, previous, next);
}

// Runs a change under the file's exclusive lock, on the file mapped, checked and repaired.
template <typename Change>
uint32_t underWriteLock(rflHandle* h, Change change) {
  FileLock lock(h->fd, F_WRLCK);
  if (uint32_t rc = lock.result()) return rc;
  FileView view(h);
  FileMap map;
  if (uint32_t rc = view.start()) return rc;
  if (uint32_t rc = scanFile(h, view, map)) return rc;
  if (uint32_t rc = repairChain(h, map)) return rc;
  return change(map);
}

// The current record as the file holds it now: another process may have moved or deleted it.
const Slot* currentSlot(const rflHandle* h, const FileMap& map) {
  std::string key(reinterpret_cast<const char*>(h->currentKey), h->keyLength);
  const Slot* s = map.chainAt(map.lowerBound(key));
  return s != nullptr && s->offset == h->current && s->key == key ? s : nullptr;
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

// An update or delete of the current record, found as the file holds it now.
template <typename Change>
uint32_t changeCurrent(rflHandle* h, const void* buffer, uint32_t length, Change change) {
  if (h == nullptr) return rflNULL_HANDLE;
  if (uint32_t rc = checkCurrentChange(h, buffer, length)) return rc;
  return underWriteLock(h, [&](FileMap& map) -> uint32_t {
    const Slot* old = currentSlot(h, map);
    h->current = 0;
    return old != nullptr ? change(map, *old) : uint32_t(rflNO_CURRENT);
  });
}

// Creates the file under a temporary name and links it into place, so that no process ever
// sees it without its magic. EEXIST when another process created it first.
uint32_t createFile(const char* path, int& fd) {
  std::string temporary = std::string(path) + "." + std::to_string(getpid()) + ".new";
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
  if (rc == rflOK) rc = syncFile(fd);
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

extern "C" {

uint32_t rflOpen(const char* path, uint32_t keyLength, uint32_t mode, rflHandle** handle) {
  *handle = nullptr;
  if (keyLength == 0 || keyLength > rflMAX_KEY_LENGTH) return rflKEY_TOO_LONG;
  int fd;
  if (uint32_t rc = openFile(path, mode, fd)) return rc;
  uint32_t rc;
  {
    FileLock lock(fd, F_RDLCK);
    rc = lock.result();
    uint8_t magic[kMagicLength];
    size_t got = 0;
    if (rc == rflOK) rc = readAt(fd, magic, sizeof magic, 0, &got);
    if (rc == rflOK && got < sizeof magic) rc = rflEND_OF_FILE;
    if (rc == rflOK && std::memcmp(magic, rflMAGIC, kMagicLength) != 0) rc = rflBAD_MAGIC;
  }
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
  h->readPosition = kFirstSlot;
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
  return underWriteLock(h, [&](FileMap& map) -> uint32_t {
    std::string key(static_cast<const char*>(buffer), h->keyLength);
    size_t at = map.lowerBound(key);
    const Slot* after = map.chainAt(at);
    if (after != nullptr && after->key == key) return rflDUPLICATE;
    uint32_t previous = at > 0 ? map.chainAt(at - 1)->offset : 0;
    uint32_t next = after != nullptr ? after->offset : 0;
    uint32_t offset;
    if (uint32_t rc = placeRecord(h, map, buffer, length, previous, next, offset)) return rc;
    if (uint32_t rc = linkNeighbours(h, previous, next, offset, offset)) return rc;
    return syncFile(h->fd);
  });
}

uint32_t rflUpdate(rflHandle* h, const void* buffer, uint32_t length) {
  return changeCurrent(h, buffer, length, [&](FileMap& map, const Slot& old) -> uint32_t {
    const SlotHeader& oh = old.header;
    if (length <= oh.slotLength - rflSLOT_HEADER_LENGTH) {
      // In place: header and data in one write, so the record is never seen half changed.
      std::vector<uint8_t> slot(rflSLOT_HEADER_LENGTH + length);
      xk::store_le32(slot.data(), oh.slotLength);
      xk::store_le32(slot.data() + 4, length);
      xk::store_le32(slot.data() + 8, 0);
      xk::store_le32(slot.data() + 12, oh.previous);
      xk::store_le32(slot.data() + 16, oh.next);
      std::memcpy(slot.data() + rflSLOT_HEADER_LENGTH, buffer, length);
      if (uint32_t rc = writeAt(h->fd, slot.data(), slot.size(), old.offset)) return rc;
      return syncFile(h->fd);
    }
    uint32_t offset;
    if (uint32_t rc = placeRecord(h, map, buffer, length, oh.previous, oh.next, offset)) return rc;
    if (uint32_t rc = linkNeighbours(h, oh.previous, oh.next, offset, offset)) return rc;
    if (uint32_t rc = syncFile(h->fd)) return rc;
    h->searchStart = 0;
    if (uint32_t rc = writeWord(h->fd, 0, uint64_t(old.offset) + kDataLengthField)) return rc;
    return syncFile(h->fd);
  });
}

uint32_t rflDelete(rflHandle* h, const void* keyBuffer, uint32_t length) {
  return changeCurrent(h, keyBuffer, length, [&](FileMap&, const Slot& old) -> uint32_t {
    h->searchStart = 0;
    std::memset(h->currentKey, ' ', h->keyLength);
    const SlotHeader& oh = old.header;
    if (uint32_t rc = linkNeighbours(h, oh.previous, oh.next, oh.next, oh.previous)) return rc;
    if (uint32_t rc = syncFile(h->fd)) return rc;
    if (uint32_t rc = writeWord(h->fd, 0, uint64_t(old.offset) + kDataLengthField)) return rc;
    return syncFile(h->fd);
  });
}

uint32_t rflReadK(rflHandle* h, const void* key, void* buffer, uint32_t* length,
                  uint32_t option) {
  if (h == nullptr) return rflNULL_HANDLE;
  FileLock lock(h->fd, F_RDLCK);
  if (uint32_t rc = lock.result()) return rc;
  FileView view(h);
  if (uint32_t rc = view.start()) return rc;
  SlotHeader found;
  uint32_t foundAt = 0;
  uint32_t rc = findRecord(h, view, static_cast<const uint8_t*>(key), found, foundAt);
  if (rc != rflOK && rc != rflABOVE && rc != rflBELOW && rc != rflNOT_FOUND) return rc;
  uint32_t slot = 0;
  if (option == rflREAD_EQUAL)
    slot = rc == rflOK ? foundAt : 0;
  else if (option == rflREAD_NEXT)
    slot = rc == rflOK || rc == rflBELOW ? found.next : rc == rflABOVE ? foundAt : 0;
  else
    slot = rc == rflOK || rc == rflABOVE ? foundAt : 0;
  if (slot == 0) return rflNOT_FOUND;
  SlotHeader hdr;
  if (uint32_t hrc = view.header(slot, hdr)) return hrc;
  if (!hdr.inUse()) return rflDAMAGED;
  uint32_t size = *length;
  uint32_t n = std::min(size, hdr.dataLength);
  if (uint32_t drc = view.data(slot, buffer, n)) return drc;
  if (n >= h->keyLength)
    std::memcpy(h->currentKey, buffer, h->keyLength);
  else if (uint32_t krc = view.key(slot, h->currentKey))
    return krc;
  h->current = slot;
  h->readPosition = slot + hdr.slotLength;
  *length = hdr.dataLength;
  return size < hdr.dataLength ? rflTRUNCATED : rflOK;
}

uint32_t rflReadn(rflHandle* h, void* buffer, uint32_t* length) {
  if (h == nullptr) return rflNULL_HANDLE;
  FileLock lock(h->fd, F_RDLCK);
  if (uint32_t rc = lock.result()) return rc;
  FileView view(h);
  if (uint32_t rc = view.start()) return rc;
  for (uint32_t steps = 0;; ++steps) {
    if (steps > view.stepLimit()) return rflDAMAGED;
    SlotHeader hdr;
    if (uint32_t rc = view.header(h->readPosition, hdr)) return rc;
    if (hdr.endMark()) return rflNOT_FOUND;
    uint32_t position = h->readPosition;
    h->readPosition += hdr.slotLength;
    if (!hdr.inUse()) continue;
    uint32_t size = *length;
    if (uint32_t rc = view.data(position, buffer, std::min(size, hdr.dataLength))) return rc;
    *length = hdr.dataLength;
    return size < hdr.dataLength ? rflTRUNCATED : rflOK;
  }
}

}  // extern "C"
