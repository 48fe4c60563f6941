/*
 * Checks that a thread finds its own web interface and no other thread's. Constructing a
 * RecordingInterface puts it in the current thread's slot, where WebInterface::Instance finds it,
 * and destroying it puts the slot's former content back, so nested scopes unwind to the outer
 * interface. The slot's index comes from the thread identifier through normalisedThreadId. The
 * remaining cases cover an interface without a body and the trace that getThreadId leaves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "recording_interface.h"
#include "halyard/services_fixture.h"

namespace wzntest {
namespace {

using WebInterfaceTest = ServicesTest;

TEST_F(WebInterfaceTest, TheInterfaceLastConstructedOnAThreadIsItsInstance) {
  RecordingInterface first;
  EXPECT_EQ(WebInterface::Instance(), &first);
  {
    RecordingInterface second;
    EXPECT_EQ(WebInterface::Instance(), &second);
  }
  EXPECT_EQ(WebInterface::Instance(), &first);  // the slot held the first before the second
}

TEST_F(WebInterfaceTest, AThreadThatNeverBuiltAnInterfaceHasNone) {
  RecordingInterface here;
  // Starts non-null, so the null found after the join must have been stored by the thread.
  WebInterface* seen = &here;
  std::thread([&] { seen = WebInterface::Instance(); }).join();
  EXPECT_EQ(seen, nullptr);
}

TEST_F(WebInterfaceTest, AnEndedInterfaceLeavesNoSlotBehind) {
  { RecordingInterface gone; }
  EXPECT_EQ(WebInterface::Instance(), nullptr);
}

TEST_F(WebInterfaceTest, WithoutABodyNothingIsParsedAndNoIniFileIsRead) {
  writeFile("wzn.ini", "XKIGwQueue REQ\n");
  RecordingInterface wi;
  EXPECT_EQ(wi.getInputBuffer(), nullptr);
  EXPECT_EQ(wi.getInputBufferLength(), 0u);
  ConfigurationSet* set = wi.getConfigurationSet();
  EXPECT_EQ(set->formFields().size(), 0u);
  EXPECT_EQ(set->defaultIni().Populated(), 0u);
  EXPECT_EQ(set->findPart("XKIGwQueue"), nullptr);
}

TEST_F(WebInterfaceTest, SlotIndexIsTheSignedIdentifierModuloTheTableSize) {
  // Together the first two results fix the table size at 100000: 100003 leaves 3, while 99999 is
  // still below it.
  EXPECT_EQ(normalisedThreadId(100003), 3);
  EXPECT_EQ(normalisedThreadId(99999), 99999);
  EXPECT_EQ(normalisedThreadId(0x1'0000'0005ul), 5);  // only the low 32 bits count
}

TEST_F(WebInterfaceTest, GetThreadIdTracesTheIdentifierAndItsIndex) {
  startTracing();
  long index = ThreadObjectSet::Instance()->getThreadId();
  std::string trace = traceAfterStart();
  char normalised[40];
  snprintf(normalised, sizeof normalised, " Normalised ThreadId=%8.8lx", index);
  EXPECT_NE(trace.find(" PosixThreadId="), std::string::npos);
  EXPECT_NE(trace.find(" ThreadId="), std::string::npos);
  EXPECT_NE(trace.find(normalised), std::string::npos) << trace;
}

TEST_F(WebInterfaceTest, ThirtyTwoThreadsEachSeeOnlyTheirOwnInterface) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int round = 0; round < 200; ++round) {
        std::string field = "XKIGwSessionId=" + std::string(47, 'a') + char('0' + t % 10);
        RecordingInterface wi(field + "&n=" + std::to_string(t));
        // Gives other threads a chance to fill their slots between this construction and the
        // lookup below.
        std::this_thread::yield();
        WebInterface* mine = WebInterface::Instance();
        const CGIPart* n = mine->getConfigurationSet()->formFields().findPart("n");
        // Threads only count mismatches; the single check after the joins covers all 6400 rounds.
        // Comparing n with t also catches form fields that belong to another thread.
        if (mine != &wi || !n || std::stoi(n->get_oValue()) != t) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wzntest
