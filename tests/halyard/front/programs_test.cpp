/*
 * Runs the two CGI programs as child processes, with the request in environment variables and the
 * form body on standard input, and compares output, exit code, traces and wzn.ini with what is
 * expected. Expected pages are built from the message catalogue, so a changed text needs no change
 * here. The exit codes of the two programs run opposite ways: wzncgi gives 1 for a refusal and 0
 * for a served request, wzncnf 0 for a refusal and 1 for a page shown or a file saved.
 */
#include <gtest/gtest.h>

#include <regex>

#include "front_fixture.h"

namespace wzntest {
namespace {

using CgiProgramTest = ServicesTest;

// The variables are added to the base environment, so an empty list still leaves the child its
// path, language and server setting.
struct Rejection {
  const char* what;
  std::vector<std::string> variables;
  std::string page;  // built from catalogue texts in the test
};

// Method and content type are judged separately once both are present. A GET of plain text fails
// both checks and gets both pages in a row, each with its own header, while a missing variable
// gives one bare text with no header. The content type must match as a whole: a charset suffix is
// enough for refusal.
std::vector<Rejection> rejections() {
  std::string notServer = message(0x40001022) + "\n";
  std::string notPost = "Content-type:text/html\n\n" + message(0x40001023) + "\n";
  std::string notForm = "Content-type:text/plain\n\n" + message(0x40001024) + "\n";
  return {
      {"no variables", {}, notServer},
      {"no content type", {"REQUEST_METHOD=POST"}, notServer},
      {"no method", {"CONTENT_TYPE=" + kForm}, notServer},
      {"GET", {"REQUEST_METHOD=GET", "CONTENT_TYPE=" + kForm}, notPost},
      {"plain text", {"REQUEST_METHOD=POST", "CONTENT_TYPE=text/plain"}, notForm},
      {"charset suffix", {"REQUEST_METHOD=POST", "CONTENT_TYPE=" + kForm + "; charset=UTF-8"},
       notForm},
      {"GET of plain text", {"REQUEST_METHOD=GET", "CONTENT_TYPE=text/plain"}, notPost + notForm},
  };
}

// wzncgi ends a rejected request with 1, wzncnf with 0.
TEST_F(CgiProgramTest, RequestsThatAreNoFormPostGetTheirPagesAndExitCodes) {
  for (const Rejection& r : rejections()) {
    std::vector<std::string> env = baseEnvironment();
    env.insert(env.end(), r.variables.begin(), r.variables.end());
    ChildResult cgi = runChild({kWzncgi}, env, "a=1");
    EXPECT_EQ(cgi.out, r.page) << r.what;
    EXPECT_EQ(cgi.exitCode, 1) << r.what;
    ChildResult cnf = runChild({kWzncnf}, env, "a=1");
    EXPECT_EQ(cnf.out, r.page) << r.what;
    EXPECT_EQ(cnf.exitCode, 0) << r.what;
  }
}

TEST_F(CgiProgramTest, ABodyAboveOneMebibyteIsRefusedWithAPageAndNotRead) {
  for (const char* length : {"1048577", "99999999999"}) {
    std::vector<std::string> env = postEnvironment("");
    // postEnvironment puts CONTENT_LENGTH last, so back() is that entry; this has to come before
    // the trace variables are added.
    env.back() = std::string("CONTENT_LENGTH=") + length;
    env.push_back("WZN_TRACE=ON");
    env.push_back("WZN_PATH=" + dir_);
    ChildResult cgi = runChild({kWzncgi}, env, "a=1");
    long announced = atol(length);
    // The message takes 32-bit numbers, so a longer length is expected at the maximum: 99999999999
    // appears as 2147483647, while 1048577 appears unchanged.
    std::string page = "Content-type:text/html\n\n" +
                       message(0x40001040, announced > INT32_MAX ? INT32_MAX : int32_t(announced),
                               1048576) + "\n";
    EXPECT_EQ(cgi.out, page) << length;
    EXPECT_EQ(cgi.exitCode, 1);
    ChildResult cnf = runChild({kWzncnf}, env, "a=1");
    EXPECT_EQ(cnf.out, page) << length;
    EXPECT_EQ(cnf.exitCode, 0);
  }
  // The limit itself is still read.
  std::string body(1048576, 'x');
  ChildResult atLimit = runChild({kWzncgi}, postEnvironment(body), body);
  EXPECT_EQ(atLimit.out.find(message(0x40001040, 1048576, 1048576)), std::string::npos);
}

// Without a body the request goes on with the ini files alone; here the connect then fails and
// the gateway shows its plain-text failure page, which counts as served.
TEST_F(CgiProgramTest, APostWithoutContentLengthGoesOnWithoutFormData) {
  for (const char* length : {"", "CONTENT_LENGTH=0", "CONTENT_LENGTH=-5"}) {
    std::vector<std::string> env = postEnvironment("");
    // Removes the CONTENT_LENGTH entry, so the empty case runs with the variable absent, and the
    // others replace it with 0 or a negative number, which must be treated alike.
    env.pop_back();
    if (*length) env.push_back(length);
    env.push_back("WZN_TRACE=ON");
    env.push_back("WZN_PATH=" + dir_);
    ChildResult cgi = runChild({kWzncgi}, env, "a=1");
    EXPECT_EQ(cgi.err, "CONTENT_LENGTH is zero") << length;
    EXPECT_EQ(cgi.out.rfind("content-type:text/plain\n\n", 0), 0u) << cgi.out;
    EXPECT_EQ(cgi.exitCode, 0);
  }
  // The traces of the three runs are searched together, so one occurrence in any of them is
  // enough.
  EXPECT_NE(allTraces(dir_).find("CONTENT_LENGTH not Set!"), std::string::npos);
}

// The first post of the configuration page, by an authenticated user, shows the file; without a
// user, or without an operation, the request is refused.
TEST_F(CgiProgramTest, WzncnfShowsAFileOnlyForAnAuthenticatedUser) {
  writeFile(XK_DATA_ROOT "/wzn.ini", "XKIGwQueue WZNSAMP2\nXKIGwWaitInterval 3000\n");
  std::string show = "wzncnf=Show&wznINIfile=wzn.ini";
  std::vector<std::string> env = postEnvironment(show);
  ChildResult anonymous = runChild({kWzncnf}, env, show);
  EXPECT_NE(anonymous.out.find(message(0x40001039)), std::string::npos) << anonymous.out;
  EXPECT_EQ(anonymous.exitCode, 0);

  env.push_back("REMOTE_USER=admin");
  ChildResult shown = runChild({kWzncnf}, env, show);
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_NE(shown.out.find("WZNSAMP2"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("wznToken"), std::string::npos);

  std::string neither = "something=1";
  std::vector<std::string> env2 = postEnvironment(neither);
  env2.push_back("REMOTE_USER=admin");
  ChildResult unknown = runChild({kWzncnf}, env2, neither);
  EXPECT_NE(unknown.out.find(message(0x40001011)), std::string::npos) << unknown.out;
  EXPECT_EQ(unknown.exitCode, 0);
}

// Finds the value of a named field whichever of the two attributes comes first; [^>]* keeps both
// within one tag. The name goes into the pattern unescaped, so it must hold no regex characters. A
// missing field gives an empty string.
std::string hiddenValue(const std::string& page, const std::string& name) {
  std::smatch m;
  std::regex field("NAME=\"" + name + "\"[^>]*VALUE=\"([^\"]*)\"", std::regex::icase);
  std::regex other("VALUE=\"([^\"]*)\"[^>]*NAME=\"" + name + "\"", std::regex::icase);
  if (std::regex_search(page, m, field) || std::regex_search(page, m, other)) return m[1];
  return "";
}

// Show, edit (one entry changed, one erased) and save.
TEST_F(CgiProgramTest, WzncnfSavesOnlyWithThePagesToken) {
  const std::string original = "XKIGwQueue WZNSAMP2\nXKIGwWaitInterval 3000\n";
  writeFile(XK_DATA_ROOT "/wzn.ini", original);
  std::string show = "wzncnf=Show&wznINIfile=wzn.ini";
  std::vector<std::string> env = postEnvironment(show);
  env.push_back("REMOTE_USER=admin");
  ChildResult shown = runChild({kWzncnf}, env, show);
  std::string token = hiddenValue(shown.out, "wznToken");
  // A page without the field gives length 0 and stops the test here, before any save is tried.
  ASSERT_EQ(token.size(), 64u) << shown.out;

  // The argument is appended as it stands, so it brings its own "&", and the length is taken after
  // that. Pair 1 is sent with its old value 3000, and e1=on alone marks it for erasure.
  auto save = [&](const std::string& tokenField) {
    std::string body =
        "wznhidefile=wzn.ini&wznINIsave=wzn.ini&wznSave=Save&wznNumPairs=2&n0=XKIGwQueue&"
        "v0=OTHERQ&n1=XKIGwWaitInterval&v1=3000&e1=on" + tokenField;
    std::vector<std::string> e = postEnvironment(body);
    e.push_back("REMOTE_USER=admin");
    return runChild({kWzncnf}, e, body);
  };
  ChildResult refused = save("");
  EXPECT_NE(refused.out.find(message(0x40001039)), std::string::npos) << refused.out;
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_EQ(readFile(XK_DATA_ROOT "/wzn.ini"), original);

  // The file is still the original after the refusal, so the changes found below come from this
  // save. The token came from an earlier run of the program and is accepted by a new process.
  ChildResult saved = save("&wznToken=" + token);
  EXPECT_EQ(saved.exitCode, 1) << saved.out;
  std::string now = readFile(XK_DATA_ROOT "/wzn.ini");
  EXPECT_NE(now.find("OTHERQ"), std::string::npos) << now;
  EXPECT_EQ(now.find("XKIGwWaitInterval"), std::string::npos) << now;
}

// The system and compiler libraries only (a sanitizer build adds its run-time).
TEST(WzncnfLinks, NoProjectLibrary) {
  // readelf translates its output, and LANG=C keeps the "Shared library:" wording that the pattern
  // looks for.
  ChildResult needed = runChild({"/usr/bin/readelf", "-d", kWzncnf}, {"LANG=C"});
  ASSERT_EQ(needed.exitCode, 0) << needed.err;
  std::regex library("Shared library: \\[([^\\]]+)\\]");
  int count = 0;
  for (std::sregex_iterator it(needed.out.begin(), needed.out.end(), library), end; it != end; ++it) {
    std::string name = (*it)[1];
    ++count;
    // The whole name must match, version suffix included: libc.so.6 passes, a name that ends in
    // plain .so does not.
    EXPECT_TRUE(std::regex_match(name, std::regex("lib(stdc\\+\\+|gcc_s|c|m|pthread|asan|ubsan|tsan)\\.so\\..*|ld-linux.*")))
        << name;
  }
  // Without this the test would pass when the pattern found no library at all.
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace wzntest
