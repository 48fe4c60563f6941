// Guarded private storage: the guard tags catch overwrites at either end and second frees,
// a damaged area is kept, and a refused resize leaves the old area whole.
#include "storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "return_codes.h"
#include "storage_heap.h"

namespace {

// Every offset in these cases rests on this size: an area is a head tag, the data, then a tail
// tag, so the head starts kTag bytes before the data.
constexpr size_t kTag = sizeof(XSPG);

// Copies the bytes out instead of casting the pointer, because a tail starts at data + length and
// so need not be aligned, for example at data + 10.
XSPG tagAt(const void* at) {
  XSPG tag;
  std::memcpy(&tag, at, kTag);
  return tag;
}
char* head(void* data) { return static_cast<char*>(data) - kTag; }
// The length comes from the caller and not from the head tag, so the tail is found even when the
// head has been overwritten.
char* tail(void* data, uint32_t length) { return static_cast<char*>(data) + length; }

// The first character is passed on its own because it is the part of the eye-catcher that changes:
// 'X' while in use, '?' once marked as damaged. The other three must stay "SPG" in both states.
void expectTag(const void* at, char first, uint16_t state, uint16_t component, uint32_t function,
               uint32_t length) {
  XSPG tag = tagAt(at);
  EXPECT_EQ(first, tag.eyecatcher[0]);
  EXPECT_EQ(0, std::memcmp(tag.eyecatcher + 1, "SPG", 3));
  EXPECT_EQ(state, tag.state);
  EXPECT_EQ(component, tag.component);
  EXPECT_EQ(function, tag.function);
  EXPECT_EQ(length, tag.length);
}

// Puts the original tags back on a damaged area and frees it: a damaged area was never
// handed back to the heap.
void repairAndFree(void* data, const XSPG& original) {
  std::memcpy(head(data), &original, kTag);
  // The length is read from the saved copy, since the tags in the area may no longer hold it.
  std::memcpy(tail(data, original.length), &original, kTag);
  EXPECT_EQ(0u, xcsFreeMem(23, data));
}

// Makes the heap refuse every request while it lives.
class RefusingHeap {
 public:
  // The whole structure is copied before its two functions are replaced, so the destructor can put
  // the heap back as it was. The replacement acts on the shared heap object, so it reaches all
  // users of it.
  RefusingHeap() : saved_(xk::privateHeap()) {
    xk::privateHeap().allocate = [](size_t) -> void* { return nullptr; };
    xk::privateHeap().resize = [](void*, size_t) -> void* { return nullptr; };
  }
  ~RefusingHeap() { xk::privateHeap() = saved_; }

 private:
  xk::PrivateHeap saved_;
};

TEST(PrivateStorage, AreaIsFramedByIdenticalTags) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(7, 1234, 10, 0, &data));
  expectTag(head(data), 'X', xcsSTORAGE_IN_USE, 7, 1234, 10);
  EXPECT_EQ(0, std::memcmp(head(data), tail(data, 10), kTag));
  // Fills all ten data bytes. If they overlapped a tag, the free below would report damage.
  std::memset(data, 0xA5, 10);
  EXPECT_EQ(0u, xcsFreeMem(7, data));
}

TEST(PrivateStorage, LengthZeroPutsTheTailWhereTheDataWouldStart) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 0, 0, &data));
  expectTag(data, 'X', xcsSTORAGE_IN_USE, 23, 5, 0);
  EXPECT_EQ(0, std::memcmp(head(data), data, kTag));
  EXPECT_EQ(0u, xcsFreeMem(23, data));
}

TEST(PrivateStorage, LengthsWhoseFramedSizeWouldPass32BitsAreRefused) {
  // Covers the first length above the limit and lengths where 32-bit sums wrap: UINT32_MAX - 15
  // plus 16 gives 0.
  for (uint32_t length : {xcsMAX_PRIVATE_LENGTH + 1, UINT32_MAX - 15, UINT32_MAX}) {
    // Starts as a non-null value so that the null check proves the refused call cleared it.
    void* data = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(xecS_E_NONE, xcsGetMem(23, 5, length, 0, &data)) << length;
    EXPECT_EQ(nullptr, data);
  }
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 8, 0, &data));
  void* kept = data;
  EXPECT_EQ(xecS_E_NONE, xcsReallocMem(23, 66, UINT32_MAX, 0, &data));
  EXPECT_EQ(kept, data);
  // The tags must still show function 5 and length 8, not the 66 and UINT32_MAX of the refused
  // resize.
  expectTag(head(data), 'X', xcsSTORAGE_IN_USE, 23, 5, 8);
  EXPECT_EQ(0u, xcsFreeMem(23, data));
}

TEST(PrivateStorage, OverwriteBehindTheDataIsCaughtAndTheAreaKept) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 20, 0, &data));
  XSPG original = tagAt(head(data));
  static_cast<char*>(data)[20] = 'Z';  // one byte too far: the tail's first byte
  EXPECT_EQ(xecSTOP, xcsFreeMem(23, data));
  // Only the first character and the state of the head change. Component, function and length stay
  // readable, so the area's origin can still be told.
  expectTag(head(data), '?', xcsSTORAGE_DAMAGED, 23, 5, 20);
  EXPECT_EQ('Z', *tail(data, 20)) << "the tail is left as found";
  // A resize of the damaged area changes nothing either.
  void* same = data;
  EXPECT_EQ(xecSTOP, xcsReallocMem(23, 66, 40, 0, &same));
  EXPECT_EQ(data, same);
  repairAndFree(data, original);
}

TEST(PrivateStorage, OverwrittenHeadEyeCatcherIsCaughtAndNeitherTagTouched) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 12, 0, &data));
  XSPG original = tagAt(head(data));
  std::memcpy(head(data), "ABCD", 4);
  // The copies are taken after the overwrite, so they show that the refused free writes nothing,
  // not even the '?' mark of the case above.
  std::vector<char> headBefore(head(data), head(data) + kTag);
  std::vector<char> tailBefore(tail(data, 12), tail(data, 12) + kTag);
  EXPECT_EQ(xecSTOP, xcsFreeMem(23, data));
  EXPECT_EQ(headBefore, std::vector<char>(head(data), head(data) + kTag));
  EXPECT_EQ(tailBefore, std::vector<char>(tail(data, 12), tail(data, 12) + kTag));
  repairAndFree(data, original);
}

TEST(PrivateStorage, ChangedStateWordCountsAsDamage) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 4, 0, &data));
  XSPG original = tagAt(head(data));
  XSPG changed = original;
  changed.state = xcsSTORAGE_FREED;
  // This tail has a valid eye-catcher and the right length and differs from the head in its state
  // alone.
  std::memcpy(tail(data, 4), &changed, kTag);
  EXPECT_EQ(xecSTOP, xcsFreeMem(23, data));
  repairAndFree(data, original);
}

TEST(PrivateStorage, SecondFreeOfAnAddressIsRefused) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 64, 0, &data));
  ASSERT_EQ(0u, xcsFreeMem(23, data));
  EXPECT_EQ(xecSTOP, xcsFreeMem(23, data));
}

TEST(PrivateStorage, ResizeKeepsTheDataAndTagsTheAreaForTheResizingCaller) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(3, 11, 6, 0, &data));
  std::memcpy(data, "abcdef", 6);
  // Growing from 6 to 5000 may move the area, which is why the pointer is passed by address. The
  // tail must then be found at data + 5000, and after the shrink at data + 3.
  ASSERT_EQ(0u, xcsReallocMem(9, 99, 5000, 0, &data));
  EXPECT_EQ(0, std::memcmp(data, "abcdef", 6));
  expectTag(head(data), 'X', xcsSTORAGE_IN_USE, 9, 99, 5000);
  EXPECT_EQ(0, std::memcmp(head(data), tail(data, 5000), kTag));
  ASSERT_EQ(0u, xcsReallocMem(9, 100, 3, 0, &data));
  EXPECT_EQ(0, std::memcmp(data, "abc", 3));
  expectTag(tail(data, 3), 'X', xcsSTORAGE_IN_USE, 9, 100, 3);
  EXPECT_EQ(0u, xcsFreeMem(9, data));
}

TEST(PrivateStorage, ResizeOfNullAllocatesWithTheResizingCallersTags) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsReallocMem(4, 44, 16, 0, &data));
  ASSERT_NE(nullptr, data);
  expectTag(head(data), 'X', xcsSTORAGE_IN_USE, 4, 44, 16);
  EXPECT_EQ(0u, xcsFreeMem(4, data));
}

TEST(PrivateStorage, ExhaustedHeapGivesNoAreaAndLeavesAnOldAreaWhole) {
  void* data = nullptr;
  ASSERT_EQ(0u, xcsGetMem(23, 5, 8, 0, &data));
  // Spans head tag, 8 data bytes and tail tag, so the later comparison covers the entire area.
  std::vector<char> before(head(data), tail(data, 8) + kTag);
  {
    // The inner block ends the refusal before the area is compared and freed.
    RefusingHeap refusing;
    void* none = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(xecS_E_NONE, xcsGetMem(23, 5, 8, 0, &none));
    EXPECT_EQ(nullptr, none);
    none = nullptr;
    EXPECT_EQ(xecS_E_NONE, xcsReallocMem(23, 66, 8, 0, &none));
    EXPECT_EQ(nullptr, none);
    void* same = data;
    EXPECT_EQ(xecS_E_NONE, xcsReallocMem(23, 66, 4096, 0, &same));
    EXPECT_EQ(data, same);
  }
  EXPECT_EQ(before, std::vector<char>(head(data), tail(data, 8) + kTag));
  EXPECT_EQ(0u, xcsFreeMem(23, data));
}

TEST(PrivateStorage, FreeOfNullDoesNothing) { EXPECT_EQ(0u, xcsFreeMem(23, nullptr)); }

}  // namespace
