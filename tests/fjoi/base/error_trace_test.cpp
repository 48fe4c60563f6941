// The error holder, the library's trace records and texts, and the class lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fjo_test_support.h"
#include "fjo_trace.h"
#include "string_lock.h"

namespace {

// A holder whose protected parts the cases reach.
class Holder : public FjoError {
 public:
  using FjoError::checkReadPointer;
  using FjoError::checkWritePointer;
  using FjoError::setErrorCodes;
};

// In the self-assignment one object is both source and target, so an operator= that cleared its
// target before copying would lose 2 and 6114.
TEST(ErrorHolder, AssignmentToItselfKeepsBothCodesAndCopiesCarryThem) {
  Holder h;
  EXPECT_EQ(h.completionCode(), 0);
  h.setErrorCodes(2, 6114);
  Holder& same = h;
  h = same;
  EXPECT_EQ(h.completionCode(), 2);
  EXPECT_EQ(h.reasonCode(), 6114);
  Holder copy(h);
  EXPECT_EQ(copy.reasonCode(), 6114);
  copy.clearErrorCodes();
  EXPECT_EQ(copy.completionCode(), 0);
  EXPECT_EQ(copy.reasonCode(), 0);
}

TEST(ErrorHolder, CodesSetFromLongAreKeptAs32BitsAndReadSignExtended) {
  Holder h;
  h.setErrorCodes(2, -1L);
  EXPECT_EQ(h.reasonCode(), -1L);
  // 0x100000000 is 2^32, so keeping the low 32 bits leaves just 6114. The -1 above passes through
  // the same narrowing and survives because the read extends the sign.
  h.setErrorCodes(2, 0x100000000L + 6114);
  EXPECT_EQ(h.reasonCode(), 6114);
}

TEST(ErrorHolder, PointerChecksOfEmptyOrBadRangesFailWithBufferError) {
  fjotest::traceOn();
  char byte = 0;
  // A length of zero fails even at a good address, and the string literal fails the write check
  // because it is constant storage. The one-byte local passes both checks as the control.
  struct Case {
    bool write;
    const void* address;
    unsigned int length;
    bool allowed;
  } cases[] = {{false, &byte, 1, true},  {true, &byte, 1, true},  {false, &byte, 0, false},
               {true, &byte, 0, false},  {false, nullptr, 1, false}, {true, "text", 4, false}};
  for (const Case& c : cases) {
    Holder h;
    bool ok = c.write ? h.checkWritePointer(c.address, c.length) : h.checkReadPointer(c.address, c.length);
    EXPECT_EQ(ok, c.allowed) << c.write << " " << c.length;
    EXPECT_EQ(h.reasonCode(), c.allowed ? 0 : XKRC_BUFFER_ERROR);
    EXPECT_EQ(h.completionCode(), c.allowed ? 0 : XKCC_FAILED);
  }
  fjotest::traceOff();
  EXPECT_TRUE(fjotest::traceHolds("FjoError::checkReadPointer (error): buffer error"));
  EXPECT_TRUE(fjotest::traceHolds("FjoError::checkWritePointer (error): buffer error"));
}

uint32_t word(const std::string& bytes, size_t at) {
  uint32_t w = 0;
  std::memcpy(&w, bytes.data() + at, 4);
  return w;
}

TEST(LibraryTrace, EntryAndExitCarryComponent31AndTheReason) {
  fjotest::traceOn();
  FjoTrc::traceEntry(31, 25);
  FjoTrc::traceExit(31, 25, 6125);
  fjotest::traceOff();
  std::string bytes = fjotest::traceFileBytes();
  // Entry and exit records: the type word names type, component and function.
  bool entry = false, exit = false;
  // The scan tries each four-byte step instead of parsing records. The bound keeps the reason word
  // at + 12 inside the data, and a file under 20 bytes skips the loop.
  for (size_t at = 0; at + 20 <= bytes.size(); at += 4) {
    // 31 << 16 is 0x1F0000, so the entry word is 0x021F0019 and the exit word 0x051F0019.
    entry |= word(bytes, at) == (0x02000000u | 31u << 16 | 25u);
    exit |= word(bytes, at) == (0x05000000u | 31u << 16 | 25u) && word(bytes, at + 12) == 6125;
  }
  EXPECT_TRUE(entry);
  EXPECT_TRUE(exit);
  // Here the component is shifted by 10, not 16: 31 << 10 is 0x7C00, and function 25 (0x19) makes
  // it 0x7C19.
  EXPECT_EQ(XTR_FUNCTION_ID(31, 25), 0xF0007C19u);
  EXPECT_EQ(XTR_EXIT_ID(31, 25), 0x7C19u);
}

TEST(ClassLock, RacingFirstUsesCreateTheGuardAndTheSemaphoreOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> locked{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      // A thread counts itself and releases only when its request succeeded, so a total of 16
      // means that no request was refused.
      if (FjoString::lock()) {
        locked++;
        FjoString::unlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(locked.load(), 16);
  EXPECT_EQ(fjo::stringLock().guardsCreated(), 1u);
  EXPECT_EQ(fjo::stringLock().semaphoresCreated(), 1u);
  // A thread that holds the lock may take it again; each request needs its release.
  ASSERT_TRUE(FjoString::lock());
  EXPECT_TRUE(FjoString::lock());
  EXPECT_TRUE(FjoString::unlock());
  EXPECT_TRUE(FjoString::unlock());
}

TEST(ClassLock, SemaphoreThatFailedStaysInvalidAndUnlockCallsNothing) {
  FjoSem sem;
  ASSERT_TRUE(sem.isValid());
  // The failed release is what makes the semaphore invalid. After it unlock keeps returning false,
  // while lock can still succeed.
  EXPECT_FALSE(sem.unlock()) << "releasing a mutex this thread does not hold fails";
  EXPECT_FALSE(sem.isValid());
  EXPECT_FALSE(sem.unlock());
  EXPECT_TRUE(sem.lock()) << "the request still goes to the mutex service";
}

}  // namespace
