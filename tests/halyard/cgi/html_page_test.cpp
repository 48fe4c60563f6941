/*
 * Checks the pages written from template files, the texts that replace a missing template, and the
 * helpers for hidden fields and hexadecimal text. Page constructors take no interface, yet their
 * output lands in the RecordingInterface of the test, so that object has to exist before a page
 * writes. The result of writeToStdout is 1 when the template was found and 0 when a message went
 * out in its place. Which file a failure page uses depends on wzn.ini and, if wzn.ini permits it,
 * on a form field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "html_page.h"
#include "recording_interface.h"
#include "halyard/services_fixture.h"

namespace wzntest {
namespace {

using HtmlPageTest = ServicesTest;

// Builds the expected message from the catalogue itself, so the tests depend on the message number
// and its insert and not on the wording.
std::string catalogue(uint32_t id, const char* insert) {
  char text[2000] = "";
  wznxGetMessage(id, 0, inserts(0, 0, insert), 0, text, sizeof text, nullptr, 0, nullptr, 0);
  return text;
}

// The descriptor's first two bytes are 0x00 and 0xAB, hence "00ab"; the other 22 bytes are zero
// and fill %s with 44 digits. The "&" in the queue manager's name has to come out escaped.
const char* kHidden =
    "\n<INPUT NAME=\"XKIGwFormType\" TYPE=\"hidden\" VALUE=\"StatusMessage\">\n"
    "\n<INPUT NAME=\"XKIGwCorrelId\" TYPE=\"hidden\" VALUE=\"00ab%s\">\n"
    "\n<INPUT NAME=\"XKIGwQueueManager\" TYPE=\"hidden\" VALUE=\"QM&amp;1\">\n"
    "\n<INPUT NAME=\"XKIGwReplyQueue\" TYPE=\"hidden\" VALUE=\"REPLY.Q\">\n";

TEST_F(HtmlPageTest, TimedOutPageGetsTheRepollFieldsAfterEachFormTag) {
  writeFile("timedout.htm", "<HTML>\n<FORM METHOD=POST ACTION=\"/x\">tail\n</FORM></HTML>");
  RecordingInterface wi;
  XKMD md{};
  md.correlationId[1] = 0xAB;
  char qm[] = "QM&1", reply[] = "REPLY.Q", file[] = "timedout.htm";
  // The constructor takes the reply queue before the queue manager, while the fields come out the
  // other way round.
  StatusPage page(file, &md, reply, qm);
  EXPECT_EQ(page.writeToStdout(), 1);
  char hidden[1000];
  snprintf(hidden, sizeof hidden, kHidden, std::string(44, '0').c_str());
  // The template is handled line by line: a line keeps its own line end and gets another, which
  // explains the empty lines. The last line had none and ends with one.
  EXPECT_EQ(wi.text(), std::string("<HTML>\n\n<FORM METHOD=POST ACTION=\"/x\">") + hidden +
                           "tail\n\n</FORM></HTML>\n");
  ASSERT_EQ(wi.headers.size(), 1u);
  EXPECT_EQ(wi.headers[0], (std::pair<std::string, std::string>{"content-type", "text/html"}));
}

TEST_F(HtmlPageTest, AFormTagWithoutItsCloseOnTheLineGetsNoFields) {
  // The tag and its ">" are on different lines, so no fields are written and the null arguments
  // are not needed.
  writeFile("open.htm", "<FORM METHOD=POST\n>\n");
  RecordingInterface wi;
  char file[] = "open.htm";
  StatusPage page(file, nullptr, nullptr, nullptr);
  EXPECT_EQ(page.writeToStdout(), 1);
  EXPECT_EQ(wi.text(), "<FORM METHOD=POST\n\n>\n\n");
}

TEST_F(HtmlPageTest, AMissingTimedOutTemplateWritesItsMessagesAsPlainText) {
  RecordingInterface wi;
  char file[] = "gone.htm";
  StatusPage page(file, nullptr, nullptr, nullptr);
  EXPECT_EQ(page.writeToStdout(), 0);
  EXPECT_EQ(wi.headers[0].second, "text/plain");
  // Both messages name the file and are separated by a line end, with no HTML around them.
  EXPECT_EQ(wi.text(), catalogue(0x40001003, "gone.htm") + "\n" + catalogue(0x40001025, "gone.htm"));
}

TEST_F(HtmlPageTest, TemplatesAreCopiedInPiecesOfAHundredBytes) {
  writeFile("t250.htm", std::string(250, 't'));
  RecordingInterface wi;
  HTMLPage page(const_cast<char*>("t250.htm"));
  EXPECT_EQ(page.writeToStdout(), 1);
  // The 250 bytes go out as 100, 100 and 50. The closing line end is written with length 0, which
  // the interface takes as text up to its NUL.
  EXPECT_EQ(wi.pieces, (std::vector<long>{100, 100, 50, 0}));
  EXPECT_EQ(wi.text(), std::string(250, 't') + "\n");
  EXPECT_TRUE(wi.headers.empty());
}

TEST_F(HtmlPageTest, ATemplateFoundOnTheSearchIsWrittenAsIfFoundDirectly) {
  writeFile(XK_DATA_ROOT "/far.htm", "far");
  RecordingInterface wi;
  HTMLPage page(const_cast<char*>("far.htm"));
  EXPECT_EQ(page.writeToStdout(), 1);
  EXPECT_EQ(wi.text(), "far\n");
}

TEST_F(HtmlPageTest, AMissingTemplateNamesItEscaped) {
  RecordingInterface wi;
  HTMLPage page(const_cast<char*>("<b>.htm"));
  EXPECT_EQ(page.writeToStdout(), 0);
  // The name is escaped before it goes into the message, so "<b>" shows as text and does not act
  // as a tag.
  std::string expected = catalogue(0x40001000, "&lt;b&gt;.htm");
  EXPECT_EQ(wi.text(), "<HTML>" + expected + "</HTML>");
}

TEST_F(HtmlPageTest, FailurePageWithoutAFileWritesTheNotFoundTextAfterItsReport) {
  startTracing();
  RecordingInterface wi("x=1");
  wznFailure failure;
  EXPECT_EQ(failure.get_HTMLSourceFile(), nullptr);
  failure.Bang(12, 3, 7, 2059, 0, const_cast<char*>("c1"), nullptr, nullptr, nullptr, 0, nullptr);
  EXPECT_TRUE(exists(reportFile()));
  // With no file name set, the insert is empty, but the message is still written as a page.
  EXPECT_EQ(wi.text(), "<HTML>" + catalogue(0x40001000, "") + "</HTML>");
}

TEST_F(HtmlPageTest, FailurePageNamedByWznIniUsesTheSearch) {
  writeFile("wzn.ini", "XKIGwPVDRHTML wznfail.htm\n");
  RecordingInterface wi("x=1");
  wznFailure failure;
  EXPECT_STREQ(failure.get_HTMLSourceFile(), "wznfail.htm");
  EXPECT_EQ(failure.writeToStdout(), 1) << "the stand-in page in the template directory";
  EXPECT_NE(wi.text().find("<HTML>"), std::string::npos);
}

// XKIGwFormKeys lets the form name the page, but the name is not looked up on the wider search.
// The file elsewhere.htm exists in the data root, where an HTMLPage would find it, and still gives
// 0. So do names with directory parts once %2F is decoded, and wzn.ini, although it lies beside
// mine.htm.
TEST_F(HtmlPageTest, FailurePageNamedByAFormIsConfinedToTheFileDirectories) {
  writeFile("wzn.ini", "XKIGwFormKeys XKIGwPVDRHTML\n");
  writeFile("mine.htm", "mine");
  writeFile(XK_DATA_ROOT "/elsewhere.htm", "elsewhere");
  struct Case {
    const char* field;
    long found;
  } cases[] = {{"mine.htm", 1}, {"elsewhere.htm", 0}, {"..%2Fwzn-case%2Fmine.htm", 0},
               {"%2Fetc%2Fpasswd", 0}, {"wzn.ini", 0}};
  for (const Case& c : cases) {
    RecordingInterface wi(std::string("XKIGwPVDRHTML=") + c.field);
    wznFailure failure;
    EXPECT_EQ(failure.writeToStdout(), c.found) << c.field;
  }
}

TEST_F(HtmlPageTest, HiddenFieldsAreEscaped) {
  RecordingInterface wi;
  WrtHiddenVal("n\"", "<script>alert('x')</script>&", &wi);
  EXPECT_EQ(wi.text(),
            "\n<INPUT NAME=\"n&quot;\" TYPE=\"hidden\" VALUE=\"&lt;script&gt;alert(&#39;x&#39;)"
            "&lt;/script&gt;&amp;\">\n");
}

TEST_F(HtmlPageTest, HexTextAndBytesConvertBothWays) {
  unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  char text[7];
  // The count is in bytes for both helpers: 3 bytes make 6 digits, and btox adds a NUL, hence the
  // 7 characters.
  btox(text, bytes, 3);
  EXPECT_STREQ(text, "00abff");
  unsigned char back[3];
  xtob(back, "00ABff", 3);
  EXPECT_EQ(memcmp(back, bytes, 3), 0);
  EXPECT_EQ(HexCharToInt('F'), 15);
  // A character that is no digit gives 0, just as '0' does, so a caller has to check the text
  // beforehand.
  EXPECT_EQ(HexCharToInt('x'), 0);
}

TEST_F(HtmlPageTest, PagesCompareAndCopyByFileName) {
  HTMLPage a(const_cast<char*>("a.htm")), b(a), none;
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != none);
  none = a;
  EXPECT_STREQ(none.get_HTMLSourceFile(), "a.htm");
  none.set_HTMLSourceFile(strdup("c.htm"));
  EXPECT_STREQ(none.get_HTMLSourceFile(), "c.htm");
}

}  // namespace
}  // namespace wzntest
