// The key index of a keyed record file: one pass over the slots in large blocks, the chain
// checked against key order, and the repair of what an interrupted change of ours can leave.
#include "keyed_file_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "byte_codec.h"
#include "keyed_file.h"
#include "keyed_file_io.h"

namespace xk::keyed {

namespace {

constexpr size_t kBlockLength = 64 * 1024;

struct ScannedSlot {
  uint32_t offset, slotLength, dataLength, previous, next;
  std::string key;  // in-use slots only
  bool inUse() const { return dataLength != 0; }
};

// Hands out byte ranges of the file from one block, reading the next block where a range
// does not lie inside the current one.
class BlockReader {
 public:
  BlockReader(int fd, uint32_t size) : fd_(fd), size_(size), block_(kBlockLength) {}
  // rc 0 with p set; 1001 when the file ends inside the range.
  uint32_t range(uint32_t offset, uint32_t n, const uint8_t*& p) {
    if (uint64_t(offset) + n > size_) return rflEND_OF_FILE;
    if (offset < base_ || uint64_t(offset) + n > uint64_t(base_) + got_) {
      if (n > block_.size()) block_.resize(n);
      size_t want = std::min<uint64_t>(block_.size(), uint64_t(size_) - offset);
      if (uint32_t rc = readAt(fd_, block_.data(), want, offset, &got_)) return rc;
      base_ = offset;
      if (got_ < n) return rflEND_OF_FILE;
    }
    p = block_.data() + (offset - base_);
    return rflOK;
  }

 private:
  int fd_;
  uint32_t size_;
  std::vector<uint8_t> block_;
  uint32_t base_ = 0;
  size_t got_ = 0;
};

uint32_t scanSlots(int fd, uint32_t keyLength, std::vector<ScannedSlot>& slots,
                   uint32_t& endMark) {
  struct stat st;
  if (fstat(fd, &st) != 0) return systemError();
  if (st.st_size < off_t(kMagicLength + kEndMarkLength)) return rflEND_OF_FILE;
  if (uint64_t(st.st_size) > UINT32_MAX) return rflDAMAGED;
  uint32_t size = uint32_t(st.st_size);
  BlockReader reader(fd, size);
  for (uint32_t position = kFirstSlot;;) {
    const uint8_t* p;
    if (uint32_t rc = reader.range(position, kEndMarkLength, p)) return rc;
    uint32_t slotLength = load_le32(p);
    if (slotLength == 0) {
      endMark = position;
      return rflOK;
    }
    if (uint32_t rc = reader.range(position, rflSLOT_HEADER_LENGTH, p)) return rc;
    ScannedSlot s{position, slotLength, load_le32(p + kDataLengthField),
                  load_le32(p + kPreviousField), load_le32(p + kNextField), {}};
    if (slotLength < rflSLOT_HEADER_LENGTH ||
        s.dataLength > slotLength - rflSLOT_HEADER_LENGTH)
      return rflDAMAGED;
    if (uint64_t(position) + slotLength > size) return rflEND_OF_FILE;
    if (s.inUse()) {
      if (s.dataLength < keyLength) return rflDAMAGED;
      if (uint32_t rc = reader.range(position + rflSLOT_HEADER_LENGTH, keyLength, p)) return rc;
      s.key.assign(reinterpret_cast<const char*>(p), keyLength);
    }
    slots.push_back(std::move(s));
    position += slotLength;
  }
}

// Of two slots holding one key (a move that did not finish), the one a neighbour's link
// names already; else the first.
size_t keptOfPair(const std::vector<ScannedSlot>& slots, size_t a, size_t b) {
  for (const ScannedSlot& s : slots) {
    if (!s.inUse()) continue;
    if (s.next == slots[b].offset || s.previous == slots[b].offset) return b;
  }
  return a;
}

}  // namespace

uint32_t KeyIndex::build(int fd, uint32_t keyLength, uint64_t word, Repair& repair) {
  valid = false;
  records.clear();
  freeSlots.clear();
  repair = Repair();
  std::vector<ScannedSlot> slots;
  if (uint32_t rc = scanSlots(fd, keyLength, slots, endMark)) return rc;
  bool pending = word != kNoChangeWord && changePending(uint32_t(word));
  Change kind = changeKind(uint32_t(word));

  std::vector<size_t> inUse;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].inUse()) inUse.push_back(i);
  std::stable_sort(inUse.begin(), inUse.end(),
                   [&](size_t a, size_t b) { return slots[a].key < slots[b].key; });
  std::vector<size_t> chain;
  for (size_t i = 0; i < inUse.size(); ++i) {
    if (i + 1 < inUse.size() && slots[inUse[i]].key == slots[inUse[i + 1]].key) {
      // Only a move of ours leaves a key twice, and only one key.
      if (!pending || kind != Change::move || !repair.frees.empty() ||
          (i + 2 < inUse.size() && slots[inUse[i + 2]].key == slots[inUse[i]].key))
        return rflDAMAGED;
      size_t kept = keptOfPair(slots, inUse[i], inUse[i + 1]);
      repair.frees.push_back(slots[kept == inUse[i] ? inUse[i + 1] : inUse[i]].offset);
      chain.push_back(kept);
      ++i;
      continue;
    }
    chain.push_back(inUse[i]);
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    const ScannedSlot& s = slots[chain[i]];
    uint32_t previous = i > 0 ? slots[chain[i - 1]].offset : 0;
    uint32_t next = i + 1 < chain.size() ? slots[chain[i + 1]].offset : 0;
    if (s.previous != previous || s.next != next)
      repair.links.push_back({s.offset, {previous, next}});
  }
  // One change relinks at most the two neighbours of the slot it adds, moves or removes.
  if (!repair.links.empty() && (!pending || repair.links.size() > 2)) return rflDAMAGED;

  std::set<uint32_t> freed(repair.frees.begin(), repair.frees.end());
  for (const ScannedSlot& s : slots) {
    if (!s.inUse() || freed.count(s.offset) != 0)
      freeSlots.emplace(s.offset, s.slotLength);
  }
  for (size_t i : chain)
    records.emplace(slots[i].key, IndexedSlot{slots[i].offset, slots[i].slotLength,
                                              slots[i].dataLength});
  changeWord = word;
  valid = true;
  return rflOK;
}

std::pair<uint32_t, uint32_t> KeyIndex::neighbours(std::string_view key) const {
  auto after = records.lower_bound(key);
  uint32_t next = after != records.end() ? after->second.offset : 0;
  uint32_t previous = after != records.begin() ? std::prev(after)->second.offset : 0;
  return {previous, next};
}

uint32_t KeyIndex::freeSlotFor(uint32_t length) const {
  for (const auto& [offset, slotLength] : freeSlots)
    if (slotLength - rflSLOT_HEADER_LENGTH >= length) return offset;
  return 0;
}

}  // namespace xk::keyed
