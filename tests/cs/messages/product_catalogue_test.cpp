// The product's own catalogue "vdx.cat", as installed: the messages of failures that record
// what failed (host, port, file, system error number, definition field) show those inserts,
// and no message shows an internal condition name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cs/child_process.h"
#include "message_catalogue.h"
#include "return_codes.h"

#ifndef XK_PRODUCT_CATALOGUE_SOURCE
#error "XK_PRODUCT_CATALOGUE_SOURCE names the catalogue source"
#endif

namespace {

// Fixture that looks up the installed catalogue: SetUp removes NLSPATH and uses the plain C
// locale. Its tests search one joined string, so it does not matter to them which section shows an
// insert.
class ProductCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    setenv("LANG", "C", 1);
    unsetenv("NLSPATH");
  }
  // The message, explanation and response, one after the other.
  std::string whole(uint32_t id, const XMSA& inserts) {
    std::vector<char> buffer(4000);
    char* explanation = nullptr;
    char* response = nullptr;
    xecReturnCode rc = xcsGetMessage(id, xcsMSG_PREFIX | xcsMSG_TRIM_LINE_ENDS, inserts,
                                     buffer.data(), uint32_t(buffer.size()), &explanation,
                                     &response);
    // Zero also rules out a text cut at 4000 bytes and the substituted message 6090, since both
    // come with a warning code. Without this, a search could run on the wrong text.
    EXPECT_EQ(rc, 0u) << std::hex << id;
    return std::string(buffer.data()) + " | " + explanation + " | " + response;
  }
};

// The initialiser gives the members by position, so it must follow the order in which XMSA
// declares them. Signed numbers are converted to unsigned on the way in.
XMSA inserts(int32_t a1, int32_t a2, const char* c1, const char* c2, const char* c3) {
  return {{'X', 'M', 'S', 'A'}, uint32_t(a1), uint32_t(a2), c1, c2, c3};
}

// One failure: the code, the inserts recorded for it, and the pieces that must appear somewhere in
// its text, in whatever order.
struct InsertCase {
  const char* name;
  xecReturnCode code;
  XMSA inserts;
  std::vector<std::string> shown;
};

TEST_F(ProductCatalogue, FailuresShowWhatTheFailingCodeRecorded) {
  // The pieces are written as the message formats them: 111 is expected as decimal "111", but the
  // code 0x20006026 as hexadecimal "20006026". An insert that is passed but not listed in the last
  // column is not checked, such as the 1 of the channel that was not found.
  const InsertCase cases[] = {
      {"host not available", rrcE_HOST_NOT_AVAILABLE,
       inserts(111, 111, "127.0.0.1 (1414)", "TCP/IP", nullptr),
       {"127.0.0.1 (1414)", "TCP/IP", "111"}},
      {"connection closed", rrcE_CONNECTION_CLOSED, inserts(0, 0, "10.1.2.3", "TCP/IP", nullptr),
       {"10.1.2.3", "TCP/IP"}},
      {"receive failed", rrcE_RECEIVE_FAILED, inserts(104, 104, "10.1.2.3", "TCP/IP", " (read)"),
       {"10.1.2.3", "104", "(read)"}},
      {"send failed", rrcE_SEND_FAILED, inserts(32, 32, "10.1.2.3", "TCP/IP", "(write)"),
       {"10.1.2.3", "32", "(write)"}},
      {"listener bind", rrcE_LISTENER_BIND_FAILURE, inserts(98, 1414, nullptr, nullptr, nullptr),
       {"port 1414", "98"}},
      {"host name", rrcE_INVALID_ENTRY, inserts(0, 0, "no.such.host", "TCP/IP", nullptr),
       {"no.such.host"}},
      {"transport module", rrcE_NO_COMMS_LIBRARY, inserts(0x20006026, 0, "vdxcctca", "TCP/IP", nullptr),
       {"vdxcctca", "20006026"}},
      {"channel file", rrcE_FILE_ERROR, inserts(7, 0, "/var/gzr/VDXCLCHL.TAB", nullptr, nullptr),
       {"/var/gzr/VDXCLCHL.TAB", "7"}},
      {"channel not found", rrcE_CHANNEL_NOT_FOUND,
       inserts(1, 0, "CHAN1", "/var/gzr/VDXCLCHL.TAB", nullptr),
       {"CHAN1", "/var/gzr/VDXCLCHL.TAB"}},
      {"definition field", rrcE_INVALID_XKCD, inserts(0, 0, "HeartbeatInterval", "-5", nullptr),
       {"HeartbeatInterval", "-5"}},
      {"XKSERVER", rrcE_INVALID_XKSERVER, inserts(0, 0, "CHAN-TCP-host", nullptr, nullptr),
       {"CHAN-TCP-host"}},
      {"transport setting", rrcE_UNEXPECTED_TOKEN, inserts(0, 0, "KeepAlive", "Maybe", nullptr),
       {"KeepAlive=Maybe"}},
  };
  for (const InsertCase& c : cases) {
    std::string text = whole(c.code, c.inserts);
    for (const std::string& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << text;
  }
}

TEST_F(ProductCatalogue, NoMessageShowsAnInternalConditionName) {
  // The numbers come from the catalogue source, but the texts are fetched from the installed
  // catalogue, so a number present in one and absent from the other fails in whole().
  std::ifstream source(XK_PRODUCT_CATALOGUE_SOURCE);
  std::regex numbered("^([0-9]+) ");
  // Matches a prefix, one or two capitals, an underscore and more: rrcE_HOST_NOT_AVAILABLE and
  // xecF_E_UNEXPECTED_RC both fit. A name without an underscore, such as xecSTOP, does not.
  std::regex condition("\\b(rrc|xec|lrc|zrc)[A-Z]{1,2}_[A-Z_0-9]+");
  size_t checked = 0;
  for (std::string line; std::getline(source, line);) {
    std::smatch m;
    // Lines that do not begin with a number and a blank are passed over, and so is entry 1.
    if (!std::regex_search(line, m, numbered) || m[1] == "1") continue;
    // The digits in the source are read as hexadecimal: "6119" becomes 0x6119, and with the high
    // bits 0x20006119.
    uint32_t id = 0x20000000u | uint32_t(std::stoul(m[1].str(), nullptr, 16));
    std::string text = whole(id, inserts(1, 2, "a", "b", "c"));
    EXPECT_FALSE(std::regex_search(text, condition)) << text;
    ++checked;
  }
  // Keeps the test from passing on nothing: a source that cannot be opened leaves the loop without
  // a single line and checked at 0.
  EXPECT_GT(checked, 100u);
}

}  // namespace
