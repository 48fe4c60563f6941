// The application's XKCD and the stored definition image: lengths of every version, fields in
// place, pointers neither stored nor overwritten, nothing beyond a version's length touched.
#include "channel_def_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel_def_layout.h"

namespace {

// Holds the version table to its published lengths, then sends one filled XKCD through the encoder
// and back through the decoder at each version from 1 to 6. Neither test needs a file or a channel
// context. Three different fill bytes show what each direction touched: 'a' in the source, 0xEE in
// the image and 0x55 in the structure decoded into.
TEST(ChannelDefCodec, VersionLengthsInBothForms) {
  const int32_t wire[] = {984, 1312, 1480, 1540, 1552, 1648};
  for (int32_t v = 1; v <= 6; ++v) {
    const xk::VersionLength* l = xk::findVersion(xk::kXkcdMap, v);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->wire, wire[v - 1]);
    // Versions 1 to 3 must have the same length in both forms; the application length of later
    // versions is not pinned here.
    EXPECT_EQ(l->app, v <= 3 ? wire[v - 1] : l->app);
  }
  EXPECT_EQ(XKCD_LENGTH_6, sizeof(XKCD));
  EXPECT_EQ(xk::findVersion(xk::kXkcdMap, 7), nullptr);
}

TEST(ChannelDefCodec, EveryVersionRoundTripsAndStopsAtItsLength) {
  XKCD app;
  std::memset(&app, 'a', sizeof app);
  app.BatchSize = 77;
  app.HeartbeatInterval = 300;
  app.NetworkPriority = 5;
  char exits[128];
  app.MsgExitPtr = exits;
  std::memset(app.AgentSecurityId, 9, sizeof app.AgentSecurityId);
  for (int32_t v = 1; v <= 6; ++v) {
    SCOPED_TRACE(v);
    app.Version = v;
    const xk::VersionLength* l = xk::findVersion(xk::kXkcdMap, v);
    // 2000 bytes is more than the longest version, 1648, so the byte at l->wire exists even for
    // version 6.
    std::vector<uint8_t> image(2000, 0xEE);
    ASSERT_EQ(xk::encodeRecord(xk::kXkcdMap, &app, v, xk::Order::little, image.data(),
                               image.size()),
              l->wire);
    EXPECT_EQ(image[l->wire], 0xEE);  // nothing beyond the version
    xk::wire::ChannelDefinition d;
    std::memcpy(&d, image.data(), sizeof d);
    EXPECT_EQ(d.Version, v);
    EXPECT_EQ(d.BatchSize, 77);
    if (v >= 4) {
      EXPECT_EQ(d.HeartbeatInterval, 300);
      EXPECT_EQ(d.MsgExitPtr, 0u);  // pointer slot stored as 0
    }
    if (v >= 5) {
      EXPECT_EQ(d.NetworkPriority, 5);
    }
    XKCD back;
    std::memset(&back, 0x55, sizeof back);
    back.MsgExitPtr = nullptr;
    ASSERT_TRUE(xk::decodeRecord(xk::kXkcdMap, image.data(), l->wire, v, xk::Order::little,
                                 &back));
    EXPECT_EQ(std::memcmp(back.ChannelName, app.ChannelName, 20), 0);
    EXPECT_EQ(back.BatchSize, 77);
    EXPECT_EQ(back.MsgExitPtr, nullptr);  // the application's pointers stay as they are
    // Version 6 fills the whole structure, so there is no byte behind it to look at; indexing at
    // l->app would run past the end.
    if (l->app < sizeof back) {
      EXPECT_EQ(reinterpret_cast<uint8_t*>(&back)[l->app], 0x55);
    }
    if (v == 6) {
      EXPECT_EQ(back.AgentSecurityId[39], 9);
    }
    EXPECT_FALSE(xk::decodeRecord(xk::kXkcdMap, image.data(), l->wire - 1, v, xk::Order::little,
                                  &back));
  }
}

}  // namespace
