// Frames taken from a stream however its bytes arrive: several in one write, one split into
// many writes, a large one, and the ends that make the stream unusable.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "byte_codec.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(const std::string& body) {
  Bytes f(4 + body.size());
  xk::store_le32(f.data(), uint32_t(body.size()));
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> bodies;  // the frames sent, in order
  size_t writeSize;                 // the bytes of each write (0: all in one)
  uint32_t maxFrame;
  size_t framesTaken;       // then the next take fails
  std::string unfinished;   // a last frame whose final bytes never come (empty: none)
};

const StreamCase kStreams[] = {
    {"SeveralFramesInOneWrite", {"first", "", "third frame"}, 0, xkqm::kMaxFrame, 3},
    {"OneFrameByteByByte", {"split into single bytes"}, 1, xkqm::kMaxFrame, 1},
    {"LargeFrameInPieces", {std::string(300000, 'x'), "after"}, 7000, xkqm::kMaxFrame, 2},
    {"FrameLongerThanTheLimit", {"fits", std::string(100, 'y')}, 0, 64, 1},
    {"StreamEndingInsideAFrame", {"whole"}, 0, xkqm::kMaxFrame, 1, "never finished"},
};

class FrameReceiverTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameReceiverTest, TakesEachFrameWholeAndInOrder) {
  const StreamCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Bytes stream;
  for (const std::string& body : c.bodies) {
    Bytes f = frame(body);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  if (!c.unfinished.empty()) {
    Bytes cut = frame(c.unfinished);
    stream.insert(stream.end(), cut.begin(), cut.end() - 3);
  }
  std::thread writer([&] {
    const size_t step = c.writeSize == 0 ? stream.size() : c.writeSize;
    for (size_t at = 0; at < stream.size(); at += step)
      if (::send(fds[1], stream.data() + at, std::min(step, stream.size() - at), MSG_NOSIGNAL) <= 0)
        break;
    ::shutdown(fds[1], SHUT_WR);
  });
  xkqm::FrameReceiver frames(c.maxFrame);
  for (size_t i = 0; i < c.framesTaken; ++i) {
    const uint8_t* body = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(frames.next(fds[0], body, length)) << "frame " << i;
    EXPECT_EQ(c.bodies[i], std::string(reinterpret_cast<const char*>(body), length)) << "frame " << i;
  }
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  EXPECT_FALSE(frames.next(fds[0], body, length));
  writer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameReceiverTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
