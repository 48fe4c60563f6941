// A channel context and definitions for tests of the channel definition code.
#ifndef XK_TESTS_CLIENT_CHANNEL_DEF_FIXTURE_H
#define XK_TESTS_CLIENT_CHANNEL_DEF_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_context.h"
#include "channel_def.h"
#include "channel_def_record.h"
#include "xk_config.h"

namespace xktest {

// Gives each test a zeroed channel context with its eye-catchers in place, an environment that
// points to the data root, and no files left from earlier tests. OpenTable keeps the one open
// handle in handle_, which TearDown closes. Definition, Fields and SetFields move definitions
// between byte buffers and the wire structure by copying, so a test changes a local structure and
// must write it back for the change to count.
class ChannelDefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing has to come first, since it would wipe the eye-catchers and the handle value set
    // below.
    std::memset(&context_, 0, sizeof context_);
    std::memcpy(context_.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(context_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    context_.connectionHandle = -1;
    setenv("XKCHLLIB", XK_DATA_ROOT, 1);
    unsetenv("XKCHLTAB");
    unsetenv("XKSERVER");
    // Each test starts from no table, no auto-definition file and the built-in key, whatever
    // an earlier test of the same process left in the data root.
    for (const char* file : {"VDXCLCHL.TAB", "VDXRFCDA.DAT", "channel_protection.key"})
      unlink((std::string(XK_DATA_ROOT) + "/" + file).c_str());
  }
  // A test that closes the handle itself must also set handle_ to null, or it would be closed a
  // second time here.
  void TearDown() override {
    if (handle_ != nullptr) rrxCloseChannelDef(handle_, &context_);
  }

  // Closes the handle of an earlier call first, so a test can reopen the table in another mode or
  // under another name. A failed open is recorded but does not stop the test.
  RCHN* OpenTable(uint32_t mode = rrxOPEN_UPDATE, const char* name = "*") {
    if (handle_ != nullptr) rrxCloseChannelDef(handle_, &context_);
    handle_ = nullptr;
    EXPECT_EQ(rrxOpenChannelDef(mode, 0, name, &handle_, &context_), 0u);
    return handle_;
  }

  // A valid client-connection definition with empty exit lists.
  static std::vector<uint8_t> Definition(const std::string& name, int32_t type = XKCHT_CLNTCONN) {
    std::vector<uint8_t> buffer(xk::kChannelDefBufferLength, 0);
    xk::autoDefinitionRecord(buffer.data());
    xk::wire::ChannelDefinition d;
    std::memcpy(&d, buffer.data(), sizeof d);
    std::memset(d.ChannelName, ' ', sizeof d.ChannelName);
    // The name is copied over the blanks without its length being checked, so it must not be
    // longer than the field.
    std::memcpy(d.ChannelName, name.data(), name.size());
    d.ChannelType = type;
    std::memcpy(buffer.data(), &d, sizeof d);
    return buffer;
  }
  static xk::wire::ChannelDefinition Fields(const std::vector<uint8_t>& buffer) {
    xk::wire::ChannelDefinition d;
    std::memcpy(&d, buffer.data(), sizeof d);
    return d;
  }
  static void SetFields(std::vector<uint8_t>& buffer, const xk::wire::ChannelDefinition& d) {
    std::memcpy(buffer.data(), &d, sizeof d);
  }
  static std::string Text(const char* field, size_t width) { return std::string(field, width); }
  static std::string Padded(const std::string& s, size_t width) {
    return (s + std::string(width, ' ')).substr(0, width);
  }
  std::string Text1() const {
    return std::string(context_.errorBlock.text1, context_.errorBlock.text1Length);
  }
  std::string Text2() const {
    return std::string(context_.errorBlock.text2, context_.errorBlock.text2Length);
  }

  RWRK context_;
  RCHN* handle_ = nullptr;
};

}  // namespace xktest

#endif
