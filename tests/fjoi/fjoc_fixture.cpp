#include "fjoc_fixture.h"

#include <thread>

namespace fjoctest {

void ClassLibraryTest::SetUp() {
  QmgrTest::SetUp();
  xkishim::reset();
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
