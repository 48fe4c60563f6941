/*
 * Gives class-library tests a running queue manager and ways to break its path, inject faults and
 * inspect queues and trace records. kThroughClient decides whether the path is the listener or the
 * daemon, and SetUp, breakPath and restorePath all follow it, so what one stops the other starts
 * again. Queue contents are browsed on a separate thread and connection, which leaves the test's
 * own connection and call counts alone.
 */
#include "fjoc_fixture.h"

#include <cstring>
#include <thread>

#include "fjo_test_support.h"

namespace fjoctest {

void ClassLibraryTest::SetUp() {
  // The direct path needs only the queue manager.
  if (kThroughClient) ListenerTest::SetUp();
  else QmgrTest::SetUp();
  // Resetting last drops any calls made during start-up, so a test counts from zero.
  xkishim::reset();
}

void ClassLibraryTest::breakPath() {
  if (kThroughClient) stopListener();
  else killDaemon();
}

void ClassLibraryTest::restorePath() {
  if (kThroughClient) startListener();
  else startDaemon();
}

void ClassLibraryTest::define(const std::string& words) {
  ASSERT_EQ(0, qmtest::xkqm("define QM1 " + words)) << words;
}

void ClassLibraryTest::fault(const std::string& call, const std::string& queue, int reason,
                             int count) {
  ASSERT_EQ(0, qmtest::xkqm("fault QM1 " + call + " " + queue + " " + std::to_string(reason) +
                            " " + std::to_string(count)));
}

std::vector<std::string> ClassLibraryTest::messagesOn(const std::string& queue) {
  std::vector<std::string> all;
  // In a thread of its own: a connection of the test's thread would be shared.
  std::thread([&] {
    xkishim::Uncounted quiet;
    qmtest::Conn c;
    all = c.browseAll(queue);
  }).join();
  return all;
}

namespace {

// Entry and exit records: the type word names the record type, component 31 and function.
bool traceHasRecord(uint32_t typeWord, const long* reason) {
  std::string trace = fjotest::traceFileBytes();
  auto word = [&](size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, trace.data() + at, 4);
    return w;
  };
  // The bound keeps the word at + 12 readable and makes a trace under 16 bytes give false. The
  // reason is narrowed to 32 bits, so -1 matches 0xFFFFFFFF.
  for (size_t at = 0; at + 16 <= trace.size(); at += 4)
    if (word(at) == typeWord && (reason == nullptr || word(at + 12) == uint32_t(*reason))) return true;
  return false;
}

}  // namespace

// For n = 25 the word is 0x021F0019; n must stay below 65536 or it would spill into the component
// bits.
bool traceHasEntry(unsigned int n) { return traceHasRecord(0x02000000u | 31u << 16 | n, nullptr); }
bool traceHasExit(unsigned int n, long reason) {
  return traceHasRecord(0x05000000u | 31u << 16 | n, &reason);
}

void fill(FjoMessage& message, const std::string& text) {
  message.clearMessage();
  message.write(unsigned(text.size()), text.data());
  message.setDataOffset(0);
}

std::string text(const FjoMessage& message) {
  return std::string(message.bufferPointer() != nullptr ? message.bufferPointer() : "",
                     message.messageLength());
}

std::string bytes(const FjoBinary& binary) {
  return std::string(reinterpret_cast<const char*>(binary.dataPointer()), binary.dataLength());
}

}  // namespace fjoctest
