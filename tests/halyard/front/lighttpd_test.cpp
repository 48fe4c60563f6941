// The CGI programs behind lighttpd, by raw HTTP and in headless chromium.
#include <gtest/gtest.h>

#include "web_fixture.h"

namespace wzntest {
namespace {

// Content-Length is computed from the body, so the two agree. Extra headers must each end in CRLF,
// because the blank line that ends the head follows them directly.
std::string formPost(const std::string& path, const std::string& body,
                     const std::string& headers = "") {
  return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + kForm +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

const std::string kAdmin = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";  // admin:secret

// The connect to a queue manager fails here: the page names the failure.
TEST_F(LighttpdTest, FormPostsAndXkfAddressesReachTheGateway) {
  startServer();
  for (const char* path : {"/wzn-bin/wzncgi", "/wzn-bin/alpha.xkf", "/forms/beta.xkf"}) {
    std::string reply = roundTrip(port_, formPost(path, "a=1"));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << path << reply;
    // Only the first 20 characters of the catalogue text are compared, so the rest of the message
    // may differ in the page.
    EXPECT_NE(reply.find(message(0x40001002, 2, 2059).substr(0, 20)), std::string::npos) << reply;
  }
  std::string start = roundTrip(port_, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(start.find("ACTION=\"/wzn-bin/wzncgi\""), std::string::npos) << start;
  std::string other = roundTrip(port_, "GET /wzn-bin/xkqm HTTP/1.0\r\n\r\n");
  EXPECT_EQ(other.rfind("HTTP/1.0 404", 0), 0u) << "only the two programs run: " << other;
}

TEST_F(LighttpdTest, TheConfigurationProgramNeedsAuthenticationAndItsToken) {
  writeFile(XK_DATA_ROOT "/wzn.ini", "XKIGwQueue WZNSAMP2\n");
  startServer();
  // The same Show request goes out three times: without credentials under both paths, where the
  // 401 status must come back, then with them, where the page must hold the queue name from
  // wzn.ini.
  std::string show = "wzncnf=Show&wznINIfile=wzn.ini";
  EXPECT_EQ(roundTrip(port_, formPost("/wzn-bin/wzncnf", show)).rfind("HTTP/1.0 401", 0), 0u);
  EXPECT_EQ(roundTrip(port_, formPost("/cgi-bin/wzncnf", show)).rfind("HTTP/1.0 401", 0), 0u);
  std::string shown = roundTrip(port_, formPost("/wzn-bin/wzncnf", show, kAdmin));
  EXPECT_NE(shown.find("\"WZNSAMP2\""), std::string::npos) << shown;
  // This body carries no wznToken, so valid credentials alone must not be enough: the page is the
  // refusal and the file keeps its old text.
  std::string save = "wznhidefile=wzn.ini&wznINIsave=wzn.ini&wznSave=Save&wznNumPairs=1&n0=XKIGwQueue&v0=X";
  std::string refused = roundTrip(port_, formPost("/cgi-bin/wzncnf", save, kAdmin));
  EXPECT_NE(refused.find(message(0x40001039)), std::string::npos) << refused;
  EXPECT_EQ(readFile(XK_DATA_ROOT "/wzn.ini"), "XKIGwQueue WZNSAMP2\n");
}

TEST_F(LighttpdTest, TheStartFormInTheBrowser) {
  if (!browserAvailable()) GTEST_SKIP() << "chromium or playwright-core is not installed";
  startServer();
  ChildResult run = startFormInBrowser(port_, dir_);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST_F(LighttpdTest, WzncnfInTheBrowser) {
  if (!browserAvailable()) GTEST_SKIP() << "chromium or playwright-core is not installed";
  // Both entries are there at the start because the checks below need them: the queue name has to
  // change, and the wait interval has to be gone, which proves an erasure only if it was present
  // before.
  writeFile(XK_DATA_ROOT "/wzn.ini", "XKIGwQueue WZNSAMP2\nXKIGwWaitInterval 3000\n");
  startServer();
  ChildResult run = browser("wzncnf.cjs", port_, dir_);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // The script's output is searched as well as its exit code, and the file is then read from disk
  // to see what the saves really left.
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
  std::string saved = readFile(XK_DATA_ROOT "/wzn.ini");
  EXPECT_NE(saved.find("XKIGwQueue OTHERQ"), std::string::npos) << saved;
  EXPECT_NE(saved.find("XKIGwDataFormat XKSTR"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("XKIGwWaitInterval"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("THIRDQ"), std::string::npos) << saved;
}

}  // namespace
}  // namespace wzntest
