// The growable vector of the data bags.
#include "vector.h"

#include <cstring>

#include "pvdr.h"
#include "storage.h"
#include "trace.h"

namespace xk::bag {
namespace {

// Keeps elements of one size by value, using two allocations: the ZVEC header, and a block with
// the slot table followed by the slots. zaiVectorAdd replaces a full block with one of twice the
// capacity, so an address taken from vectorAt does not outlast a growth. Calls on an existing
// vector first check its eyecatcher, and those given a position check that too; a failed check is
// reported through xcsPVDR and returned as a code.
constexpr int32_t kHeaderLength = 28;

// Bytes of a block of table and slots for the capacity, or 0 when it cannot be had in one
// allocation.
uint32_t blockLength(int64_t capacity, int32_t slotSize) {
  // Taken in 64 bits so that the product cannot overflow before it is compared with the limit.
  // With 8-byte addresses, 10 slots of 12 bytes need 10 * (12 + 8) = 200 bytes.
  const uint64_t length = uint64_t(capacity) * (uint64_t(slotSize) + sizeof(uint8_t*));
  return capacity <= 0 || length > xcsMAX_PRIVATE_LENGTH ? 0 : uint32_t(length);
}

// Needs capacity and slotSize already set in the header, since they decide where the slots begin
// and how far apart they are.
void pointSlots(ZVEC* v, uint8_t** table) {
  uint8_t* storage = reinterpret_cast<uint8_t*>(table + v->capacity);
  for (int32_t i = 0; i < v->capacity; ++i) table[i] = storage + size_t(i) * v->slotSize;
  v->slots = table;
}

bool intact(const ZVEC* v, XkFunction function) {
  if (v != nullptr && std::memcmp(v->eyecatcher, "ZVEC", 4) == 0) return true;
  XMSA inserts = {{'X', 'M', 'S', 'A'}, 0, 0, nullptr, nullptr, nullptr};
  xcsDumpList* dump = nullptr;
  // The header only: the report never reads past the record it shows.
  if (v != nullptr) xcsBuildDumpPtr(&dump, xcsDUMP_NEW, "Invalid zaiVECTOR", v, sizeof *v);
  xcsPVDR(function, 0, kVectorDamaged, inserts, dump, 0);
  return false;
}

// The valid range ends at count, not capacity: with 3 elements in 10 slots, position 3 is refused.
bool inUse(const ZVEC* v, int32_t position, XkFunction function) {
  if (position >= 0 && position < v->count) return true;
  XMSA inserts = {{'X', 'M', 'S', 'A'}, uint32_t(position), 0, nullptr, nullptr, nullptr};
  xcsDumpList* dump = nullptr;
  xcsBuildDumpPtr(&dump, xcsDUMP_NEW, "Invalid index", v, sizeof *v);
  xcsPVDR(function, 0, kVectorBadPosition, inserts, dump, 0);
  return false;
}

}  // namespace

uint32_t zaiVectorCreate(int32_t capacity, int32_t elementSize, ZVEC** vector) {
  FunctionTrace trace(fn::zaiVectorCreate);
  *vector = nullptr;
  // The upper bound keeps the rounding on the next line from overflowing.
  if (elementSize <= 0 || elementSize > INT32_MAX - 3) return trace.exit(kVectorNoStorage);
  // An element of 5 bytes gets a slot of 8; one of 8 bytes keeps 8.
  const int32_t slotSize = (elementSize + 3) & ~3;
  const uint32_t length = blockLength(capacity, slotSize);
  void* block = nullptr;
  if (length == 0 || xcsGetMem(fn::zaiVectorCreate, length, 0, &block) != 0)
    return trace.exit(kVectorNoStorage);
  void* header = nullptr;
  if (xcsGetMem(fn::zaiVectorCreate, sizeof(ZVEC), 0, &header) != 0) {
    // Without a header nothing would own the block, so it is freed here; *vector stays null.
    xcsFreeMem(component::kApplicationInterface, block);
    return trace.exit(kVectorNoStorage);
  }
  ZVEC* v = static_cast<ZVEC*>(header);
  std::memcpy(v->eyecatcher, "ZVEC", 4);
  v->headerLength = kHeaderLength;
  v->capacity = capacity;
  v->count = 0;
  v->elementSize = elementSize;
  v->slotSize = slotSize;
  pointSlots(v, static_cast<uint8_t**>(block));
  *vector = v;
  return trace.exit(kVectorOk);
}

uint32_t zaiVectorDestroy(ZVEC* vector) {
  FunctionTrace trace(fn::zaiVectorDestroy);
  if (!intact(vector, fn::zaiVectorDestroy)) return trace.exit(kVectorDamaged);
  // The table and the slots are one block, so this frees both.
  xcsFreeMem(component::kApplicationInterface, vector->slots);
  vector->eyecatcher[0] = '?';
  xcsFreeMem(component::kApplicationInterface, vector);
  return trace.exit(kVectorOk);
}

uint32_t zaiVectorAdd(ZVEC* vector, const void* element) {
  FunctionTrace trace(fn::zaiVectorAdd);
  if (!intact(vector, fn::zaiVectorAdd)) return trace.exit(kVectorDamaged);
  if (vector->count == vector->capacity) {
    // Doubling stops where the capacity or the block would no longer fit its type.
    const int64_t doubled = int64_t(vector->capacity) * 2;
    const uint32_t length = doubled > INT32_MAX ? 0 : blockLength(doubled, vector->slotSize);
    void* block = nullptr;
    if (length == 0 || xcsGetMem(fn::zaiVectorAdd, length, 0, &block) != 0)
      return trace.exit(kVectorNoStorage);
    uint8_t** table = static_cast<uint8_t**>(block);
    // The slots are contiguous from slots[0], so one copy moves them all to just after the larger
    // table. The old addresses are not copied, as they point into the block about to be freed.
    std::memcpy(table + doubled, vector->slots[0], size_t(vector->capacity) * vector->slotSize);
    xcsFreeMem(component::kApplicationInterface, vector->slots);
    // The header changes only after the allocation succeeded, so a failed growth leaves the vector
    // as it was. pointSlots reads the new capacity, which must therefore be set first.
    vector->capacity = int32_t(doubled);
    pointSlots(vector, table);
  }
  std::memcpy(vector->slots[vector->count], element, size_t(vector->elementSize));
  ++vector->count;
  return trace.exit(kVectorOk);
}

uint32_t zaiVectorRemoveAt(ZVEC* vector, int32_t position) {
  FunctionTrace trace(fn::zaiVectorRemoveAt);
  if (!intact(vector, fn::zaiVectorRemoveAt)) return trace.exit(kVectorDamaged);
  if (!inUse(vector, position, fn::zaiVectorRemoveAt)) return trace.exit(kVectorBadPosition);
  // The contents move down while the table stays as it is. Removing position 1 of 5 moves 3 slots;
  // removing the last moves none.
  std::memmove(vector->slots[position], vector->slots[position] + vector->slotSize,
               size_t(vector->count - position - 1) * vector->slotSize);
  --vector->count;
  return trace.exit(kVectorOk);
}

uint32_t zaiVectorSetAt(ZVEC* vector, const void* element, int32_t position) {
  FunctionTrace trace(fn::zaiVectorSetAt);
  if (!intact(vector, fn::zaiVectorSetAt)) return trace.exit(kVectorDamaged);
  if (!inUse(vector, position, fn::zaiVectorSetAt)) return trace.exit(kVectorBadPosition);
  std::memcpy(vector->slots[position], element, size_t(vector->elementSize));
  return trace.exit(kVectorOk);
}

}  // namespace xk::bag
