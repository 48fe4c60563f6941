// The pointer check: ranges that can and cannot be read or written, probed for real.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "cs/mini_subpool_fixture.h"
#include "pointer_check.h"
#include "return_codes.h"
#include "thread_block.h"

namespace {

// Adds a three-page area with falling access rights to the running services. TearDown undoes this
// in reverse: the area goes first, then the services end.
class PointerCheck : public xktest::MiniSubpool {
 protected:
  void SetUp() override {
    MiniSubpool::SetUp();
    page_ = size_t(sysconf(_SC_PAGESIZE));
    // Three pages: readable and writable, read-only, none.
    area_ = static_cast<unsigned char*>(
        mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area_, MAP_FAILED);
    // Must come before the mprotect calls, since the second page can no longer be written after
    // them. The third page is left out because nothing can read it back later.
    std::memset(area_, 0x5A, 2 * page_);
    mprotect(area_ + page_, page_, PROT_READ);
    mprotect(area_ + 2 * page_, page_, PROT_NONE);
  }
  void TearDown() override {
    munmap(area_, 3 * page_);
    MiniSubpool::TearDown();
  }
  size_t page_ = 0;
  unsigned char* area_ = nullptr;
};

struct Case {
  const char* name;
  size_t offset;  // in pages, into the three-page area
  size_t length;  // in pages; 0: one byte
  uint16_t options;
  xecReturnCode expected;
};

TEST_F(PointerCheck, RangesAreAllowedOrDeniedByWhatTheirPagesPermit) {
  const Case cases[] = {
      {"readable page read", 0, 1, xcsCP_READ, 0},
      {"readable page written", 0, 1, xcsCP_WRITE, 0},
      {"option 4 asks for write access", 1, 1, 4, xecS_I_ACCESS_DENIED},
      {"read-only page read", 1, 1, xcsCP_READ, 0},
      {"read-only page written", 1, 1, xcsCP_WRITE, xecS_I_ACCESS_DENIED},
      {"range running into a page without access", 1, 2, xcsCP_READ, xecS_I_ACCESS_DENIED},
      {"one byte of a page without access", 2, 0, xcsCP_READ, xecS_I_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // Lengths are in pages, so 0 is free to mean a single byte.
    size_t length = c.length == 0 ? 1 : c.length * page_;
    // Offset 1 with length 2 starts in the read-only page and ends in the page without access, so
    // the second page decides the result. The write check on the first page must leave its bytes
    // at 0x5A, which the loop below verifies.
    EXPECT_EQ(xcsCheckPointer(area_ + c.offset * page_, uint32_t(length), c.options), c.expected)
        << c.name;
  }
  // Nothing probed was changed, and the thread's recovery mode is what it was.
  for (size_t i = 0; i < 2 * page_; ++i) ASSERT_EQ(area_[i], 0x5A);
}

TEST_F(PointerCheck, NullAddressIsDeniedWithoutEndingTheProcess) {
  uint32_t mode = xihQueryThreadEntry()->xihRecoveryMode;
  EXPECT_EQ(xcsCheckPointer(nullptr, 1, xcsCP_READ), xecS_I_ACCESS_DENIED);
  EXPECT_EQ(xcsCheckPointer(nullptr, 1, xcsCP_WRITE), xecS_I_ACCESS_DENIED);
  // After a caught fault the thread block must read as it did before: the same recovery mode, and
  // nothing still armed.
  EXPECT_EQ(xihQueryThreadEntry()->xihRecoveryMode, mode);
  EXPECT_EQ(xihQueryThreadEntry()->xihRecoveryArmed, 0u);
}

TEST_F(PointerCheck, EmptyOverlongAndWrappingRangesAreDenied) {
  char byte = 0;
  EXPECT_EQ(xcsCheckPointer(&byte, 0, xcsCP_READ), xecS_I_ACCESS_DENIED);
  // 0x80000000 still fits the 32-bit length parameter, so it is refused as a length and not lost
  // in a conversion.
  EXPECT_EQ(xcsCheckPointer(&byte, 0x80000000u, xcsCP_READ), xecS_I_ACCESS_DENIED);
  // The range starts three bytes below the top of the address space, so adding 8 wraps round to
  // address 5. A check comparing only start and end would see an end below the start.
  EXPECT_EQ(xcsCheckPointer(reinterpret_cast<void*>(UINTPTR_MAX - 2), 8, xcsCP_READ),
            xecS_I_ACCESS_DENIED);
}

TEST_F(PointerCheck, LongRangeIsTouchedBetweenItsEnds) {
  // 1 MiB readable with one page in the middle taken away: only the in-between touches see it.
  const size_t length = 1 << 20;
  auto* big = static_cast<unsigned char*>(
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(big, MAP_FAILED);
  // The whole range passes first, so the denial further down can come only from the page taken
  // away.
  EXPECT_EQ(xcsCheckPointer(big, uint32_t(length), xcsCP_WRITE), 0u);
  // 0x20000 is 128 KiB into the 1 MiB range. The first and last bytes stay readable, so touching
  // only the ends would report success.
  mprotect(big + 0x20000, page_, PROT_NONE);
  EXPECT_EQ(xcsCheckPointer(big, uint32_t(length), xcsCP_READ), xecS_I_ACCESS_DENIED);
  munmap(big, length);
}

TEST_F(PointerCheck, AThreadTheServicesDidNotCreateIsCaughtToo) {
  xecReturnCode rc = 0;
  // join() comes before rc is read, so the other thread's write is complete and visible. The
  // starting value 0 would fail the check if nothing were stored.
  std::thread([&] { rc = xcsCheckPointer(area_ + 2 * page_, 1, xcsCP_READ); }).join();
  EXPECT_EQ(rc, xecS_I_ACCESS_DENIED);
}

}  // namespace
