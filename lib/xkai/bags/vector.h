/* Internal header of the data bags: the growable vector that holds a bag's items by value. */
#ifndef XK_XKAI_VECTOR_H
#define XK_XKAI_VECTOR_H

#include <cstdint>

namespace xk::bag {

// Internal return codes of the vector.
inline constexpr uint32_t kVectorOk = 0;
inline constexpr uint32_t kVectorNoStorage = 0x20805451;
inline constexpr uint32_t kVectorDamaged = 0x20805452;
inline constexpr uint32_t kVectorBadPosition = 0x20805453;

// The header. The slot table and the slots are one block: capacity slot addresses, then
// capacity slots of slotSize bytes; slot i's address always points at slot i.
struct ZVEC {
  char eyecatcher[4];  // "ZVEC"
  int32_t headerLength;
  int32_t capacity;
  int32_t count;
  int32_t elementSize;
  int32_t slotSize;  // elementSize rounded up to a multiple of 4
  uint8_t** slots;
};

uint32_t zaiVectorCreate(int32_t capacity, int32_t elementSize, ZVEC** vector);
uint32_t zaiVectorDestroy(ZVEC* vector);
uint32_t zaiVectorAdd(ZVEC* vector, const void* element);
uint32_t zaiVectorRemoveAt(ZVEC* vector, int32_t position);
uint32_t zaiVectorSetAt(ZVEC* vector, const void* element, int32_t position);

// The element at a position the caller knows to be in use.
inline void* vectorAt(const ZVEC* vector, int32_t position) { return vector->slots[position]; }

}  // namespace xk::bag

#endif
