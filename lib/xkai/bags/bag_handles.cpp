// The process's table of bag handles.
#include "bag_handles.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace xk::bag {
namespace {

// A handle is generation << kSlotBits | slot. Generations run from 1 to kLastGeneration, so a
// handle is positive and never 0; a slot whose generations are used up is retired, so no
// handle is ever issued twice.
constexpr int kSlotBits = 19;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kLastGeneration = (1u << (31 - kSlotBits)) - 1;

struct Slot {
  ZABG* bag = nullptr;
  uint32_t generation = 0;  // of the handle issued last
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::vector<uint32_t> free;  // slots with a generation left
};

Table& table() {
  static Table* t = new Table;  // lives until the process ends: handles are used at exit too
  return *t;
}

}  // namespace

BagHandle registerBag(ZABG* bag) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  uint32_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
  } else {
    if (t.slots.size() > kSlotMask) return 0;
    slot = uint32_t(t.slots.size());
    t.slots.emplace_back();
  }
  Slot& s = t.slots[slot];
  s.bag = bag;
  ++s.generation;
  return BagHandle(s.generation << kSlotBits | slot);
}

void forgetBag(BagHandle handle) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uint32_t slot = uint32_t(handle) & kSlotMask;
  if (handle <= 0 || slot >= t.slots.size()) return;
  Slot& s = t.slots[slot];
  if (s.generation != uint32_t(handle) >> kSlotBits || s.bag == nullptr) return;
  s.bag = nullptr;
  if (s.generation < kLastGeneration) t.free.push_back(slot);
}

ZABG* bagOf(BagHandle handle) {
  if (handle <= 0) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uint32_t slot = uint32_t(handle) & kSlotMask;
  if (slot >= t.slots.size()) return nullptr;
  const Slot& s = t.slots[slot];
  if (s.bag == nullptr || s.generation != uint32_t(handle) >> kSlotBits) return nullptr;
  return std::memcmp(s.bag->eyecatcher, "ZABG", 4) == 0 ? s.bag : nullptr;
}

}  // namespace xk::bag
