// Messages from a catalogue built with gencat for these tests: prefix, substitution, inserts,
// controls, wrapping, sections, truncation, a missing catalogue, and the yes/no prompt.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cs/child_process.h"
#include "error_log.h"
#include "message_catalogue.h"
#include "return_codes.h"
#include "startup.h"
#include "system_call_report.h"
#include "xk_config.h"

namespace {

using xktest::exitedWith;
using xktest::inChild;

// Fixture whose get() fills buffer_ and the two section pointers, which text(), explanation() and
// response() then read, so each accessor shows the latest get() only. SetUp sets the environment
// again before each test, so a test may change LANG or NLSPATH freely.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    xktest::prepareDataRoot();
    setenv("LANG", "en_US", 1);
    // In NLSPATH, %N stands for the catalogue name, so the lookup goes to the test directory. The
    // two literals are joined by the compiler, which needs XK_TEST_CATALOGUE_DIR to be a string
    // literal.
    setenv("NLSPATH", XK_TEST_CATALOGUE_DIR "/%N", 1);
  }
  // Fetches with the sections wanted; returns the code.
  xecReturnCode get(uint32_t id, uint32_t options, XMSA inserts, size_t size = 1000) {
    // Filled with a non-zero byte, so a fetch that wrote no terminator would show up as trailing
    // 0x7F characters in text().
    buffer_.assign(size, '\x7f');
    explanation_ = response_ = nullptr;
    return xcsGetMessage(id, options, inserts, buffer_.data(), uint32_t(size), &explanation_,
                         &response_);
  }
  std::string text() const { return buffer_.data(); }
  // Builds a string from the pointer, so it needs a get() that has set it; null is not allowed
  // here.
  std::string explanation() const { return explanation_; }
  std::string response() const { return response_; }

  std::string buffer_;
  char* explanation_ = nullptr;
  char* response_ = nullptr;
};

// Starts from the empty inserts, so whatever else the structure holds stays as emptyInserts() made
// it. A null text means that this insert is absent.
XMSA inserts(uint32_t a1, uint32_t a2, const char* c1, const char* c2, const char* c3) {
  XMSA m = xk::emptyInserts();
  m.arith1 = a1;
  m.arith2 = a2;
  m.comment1 = c1;
  m.comment2 = c2;
  m.comment3 = c3;
  return m;
}

// The prefix shows the low four hexadecimal digits of the code, 6119. The message uses the first
// number twice (7, 7) and the explanation uses the second, 9, so inserts are filled in beyond the
// message text too.
TEST_F(Catalogue, PrefixInsertsAndSectionsOfAMessage) {
  EXPECT_EQ(get(0x20006119, xcsMSG_PREFIX, inserts(7, 9, "'boom'", "open", nullptr)), 0u);
  EXPECT_EQ(text(), "VDX6119: VDX test: 'boom' from open (7, 7).\n");
  EXPECT_EQ(explanation(), "Explanation for 20006119 with 9.\n");
  EXPECT_EQ(response(), "Response text.\n");
}

TEST_F(Catalogue, TrimmingRemovesTheLineEndsOfEverySection) {
  get(0x20006119, xcsMSG_NO_PREFIX | xcsMSG_TRIM_LINE_ENDS, inserts(1, 2, "a", "b", nullptr));
  EXPECT_EQ(text(), "VDX test: a from b (1, 1).");
  EXPECT_EQ(response(), "Response text.");
}

// The fallback text names the code asked for, 20806074, while the prefix is that of message 6090.
// The two null texts leave nothing between their commas, and the return code warns although the
// text is complete.
TEST_F(Catalogue, CodeWithoutAMessageShowsMessage6090WithTheCallersIdentifier) {
  EXPECT_EQ(get(0x20806074, xcsMSG_PREFIX, inserts(1, 2, "x", nullptr, nullptr)),
            xecE_W_DEFAULT_TEXT_SUBSTITUTED);
  EXPECT_EQ(text(), "VDX6090: Code 20806074 has no message (1, 2, x, , ).\n");
}

TEST_F(Catalogue, NumberMissingFromTheCatalogueAlsoGives6090) {
  EXPECT_EQ(get(0x20006999, xcsMSG_NO_PREFIX, xk::emptyInserts()), xecE_W_DEFAULT_TEXT_SUBSTITUTED);
  // rfind from position 0 can match only at the start, so this compares the beginning and leaves
  // the inserts that follow unchecked.
  EXPECT_EQ(text().rfind("Code 20006999 has no message", 0), 0u);
}

TEST_F(Catalogue, NullTextInsertIsRemovedAndTheTextClosesUp) {
  get(0x6201, xcsMSG_NO_PREFIX, xk::emptyInserts());
  EXPECT_EQ(text(), "Before [] after.\n");
}

// All five inserts have values here, so a percent sign wrongly taken for an insert would change
// the sentence.
TEST_F(Catalogue, PercentSignsThatAreNoInsertStay) {
  get(0x6202, xcsMSG_NO_PREFIX, inserts(1, 2, "x", "y", "z"));
  EXPECT_EQ(text(), "Percent %9 and %% and %0 stay.\n");
}

TEST_F(Catalogue, LongLineBreaksAtItsLastBlankBeforeColumnEighty) {
  get(0x6203, xcsMSG_NO_PREFIX | xcsMSG_WRAP, xk::emptyInserts());
  std::string t = text();
  size_t end = t.find('\n');
  ASSERT_NE(end, std::string::npos);
  // The index of the line end is also the length of the first line. Up to "thirteen" it is 71
  // characters; a blank and "fourteen" would make 80, one more than the 79 allowed. The blank at
  // the break gives way to the line end.
  EXPECT_LE(end, 79u);
  EXPECT_EQ(t.substr(0, end), "one two three four five six seven eight nine ten eleven twelve thirteen");
  EXPECT_EQ(t.substr(end + 1), "fourteen fifteen sixteen\n");
}

TEST_F(Catalogue, LineControlsAndIndentedWrapping) {
  get(0x6204, xcsMSG_NO_PREFIX | xcsMSG_WRAP, xk::emptyInserts());
  std::string t = text();
  EXPECT_EQ(t.rfind("First\nsecond\n\nthird\nindented one", 0), 0u) << t;
  // The text ends with a line end at size() - 1, so the search starts one before it and finds the
  // line end in front of the last line.
  size_t last = t.rfind('\n', t.size() - 2);
  EXPECT_EQ(t.substr(last + 1, 2), "  ") << "wrapped lines after &B are indented";
}

// A missing section must come back as an empty string and not as null, because the accessors read
// through the pointer.
TEST_F(Catalogue, MessageWithoutSectionsHasEmptyExplanationAndResponse) {
  get(0x6205, xcsMSG_PREFIX, xk::emptyInserts());
  EXPECT_EQ(text(), "VDX6205: Message only.\n");
  EXPECT_EQ(explanation(), "");
  EXPECT_EQ(response(), "");
}

// Five bytes hold four characters and the terminator, so even a cut text is a proper string.
TEST_F(Catalogue, FiveByteBufferReportsTruncation) {
  EXPECT_EQ(get(0x20006119, xcsMSG_PREFIX, xk::emptyInserts(), 5), xecE_W_TEXT_TRUNCATED);
  EXPECT_EQ(std::strlen(buffer_.data()), 4u);
}

TEST_F(Catalogue, InvalidOptionsAndBuffersAreRefused) {
  char b[10];
  EXPECT_EQ(xcsGetMessage(0x6205, 1, xk::emptyInserts(), b, sizeof b, nullptr, nullptr),
            xecE_E_INVALID_CONTROL);
  EXPECT_EQ(xcsGetMessage(0x6205, 0x22, xk::emptyInserts(), b, sizeof b, nullptr, nullptr),
            xecE_E_INVALID_CONTROL);
  // Length 0 and a null buffer of length 10 give the same code. The two calls above pass a usable
  // buffer, so there only the options can be the reason for refusal.
  EXPECT_EQ(xcsGetMessage(0x6205, 3, xk::emptyInserts(), b, 0, nullptr, nullptr),
            xecE_E_INVALID_BUFFLEN);
  EXPECT_EQ(xcsGetMessage(0x6205, 3 | 0x1C, xk::emptyInserts(), nullptr, 10, nullptr, nullptr),
            xecE_E_INVALID_BUFFLEN);
}

TEST_F(Catalogue, WithoutAnyCatalogueTheFirstBuiltInTextIsFilledIn) {
  int status = inChild([] {
    // Hide the installed catalogue in a mount namespace of this child.
    CHILD_CHECK(unshare(CLONE_NEWNS) == 0);
    // The new tmpfs is empty, so the installed files cannot be opened by their path while it is
    // mounted over them. Mounting needs the matching privilege in the child.
    CHILD_CHECK(mount("xk-empty", XK_INSTALL_ROOT "/lib/locale", "tmpfs", 0, nullptr) == 0);
    unsetenv("LANG");
    unsetenv("NLSPATH");
    char b[400];
    xecReturnCode rc =
        xcsGetMessage(0x20006119, xcsMSG_PREFIX, inserts(1, 2, "a", "b", "c"), b, sizeof b, nullptr, nullptr);
    // The code is an error, yet the buffer holds a complete text with all five inserts that a
    // caller can still show.
    CHILD_CHECK(rc == xecE_E_MSG_FILE_NOT_LOADED);
    CHILD_CHECK(std::strcmp(b, "Telvaran was unable to open a message catalog to display an error "
                               "message for message id hexadecimal 20006119, with inserts 1, 2, "
                               "a, b, and c.\n") == 0);
    return 0;
  });
  EXPECT_TRUE(exitedWith(status, 0));
}

// With NLSPATH gone the test catalogue is no longer found. The wording proves it: the test
// catalogue begins 6119 with "VDX test:", the installed one does not.
TEST_F(Catalogue, InstalledCatalogueIsFoundForThePlainLocale) {
  unsetenv("NLSPATH");
  setenv("LANG", "C", 1);
  char b[300];
  EXPECT_EQ(xcsGetMessage(0x20006119, xcsMSG_PREFIX, xk::emptyInserts(), b, sizeof b, nullptr, nullptr), 0u);
  EXPECT_EQ(std::string(b).rfind("VDX6119: An operating-system call failed", 0), 0u) << b;
  EXPECT_EQ(xcsGetCopyright(b, sizeof b), 0u);
  EXPECT_NE(std::strstr(b, "Copyright"), nullptr);
}

// Answers a yes/no question from a pipe in a child; the child's exit code tells the answer.
int answer(const char* typed) {
  int in[2];
  if (pipe(in) != 0) return -1;
  (void)!write(in[1], typed, std::strlen(typed));
  // Closed before the child starts, so no write end is left open and the prompt meets end of input
  // after the typed text instead of waiting for more.
  close(in[1]);
  int status = inChild([&] {
    dup2(in[0], 0);
    close(in[0]);
    xecReturnCode rc = xcsDisplayYesNoMessage(xcsIC_MINI_SUBPOOL, 0x6205, xk::emptyInserts());
    // The child can hand back only a small exit code, so each outcome gets its own number; 4 is
    // any other return code.
    return rc == xecC_I_RESPONSE_YES ? 1 : rc == xecC_I_RESPONSE_NO ? 2 : rc == xecSTOP ? 3 : 4;
  });
  close(in[0]);
  // A child ended by a signal gives -1, as a failed pipe does, and no test expects that value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Catalogue, YesNoPromptReadsAnswersFromStandardInput) {
  EXPECT_EQ(answer("n\n"), 2);
  EXPECT_EQ(answer("\nYes\n"), 1) << "an empty line is read again";
  // The answer need not be the bare word: "yesplease" counts as yes, and "Yes" above shows that
  // case does not matter.
  EXPECT_EQ(answer("yesplease\n"), 1);
  EXPECT_EQ(answer("maybe\nno\n"), 2) << "neither: asked again";
  EXPECT_EQ(answer(""), 3) << "end of input";
}

}  // namespace
