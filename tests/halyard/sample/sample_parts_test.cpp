/*
 * Exercises the sample session program's building blocks in process: decoding of URL text, a table
 * of four named sessions, request data split into pairs, and the HTML pages made from them. The
 * fixture takes sessions, parses text into them and renders them as pages, so a case reads as a
 * short run of requests. The session table and cgiFlag outlive a single case, so teardown deletes
 * the sessions still listed and sets cgiFlag back to 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "page.h"
#include "sessions.h"

namespace wzntest {
namespace {

class SampleSessions : public ::testing::Test {
 protected:
  void TearDown() override {
    // The list must hold live sessions only, so a case that deletes one itself has to take it out
    // of the list as well.
    for (SessionRecord* s : taken) DeleteSession(s);
    cgiFlag = 1;
  }
  SessionRecord* take() {
    SessionRecord* s = NewSession();
    if (s) taken.push_back(s);
    return s;
  }
  void parse(SessionRecord* s, std::string data, int isNew) {
    // ParseString gets writable memory, so the text is copied into a member that stays in place
    // after the call, until the next parse replaces it.
    data_ = data;
    ParseString(s, data_.data(), isNew);
  }
  std::string page(const SessionRecord* s, size_t size = 1000000) {
    std::string buffer(size, '\0');
    size_t n = BuildHTTP(s, buffer.data(), buffer.size());
    EXPECT_LT(n, size);
    return buffer.substr(0, n);
  }
  std::vector<SessionRecord*> taken;
  std::string data_;
};

TEST(SampleUrlDecode, PlusPercentAndBrokenEscapes) {
  struct Case {
    const char* in;
    // Decoding works in place. An escaped plus stays a plus while a bare one becomes a blank, so
    // a%2Bb+c gives "a+b c". An escape that is cut short or not hexadecimal is left as it stands.
    const char* out;
  } cases[] = {{"a%2Bb+c", "a+b c"}, {"%41%62", "Ab"}, {"%4", "%4"}, {"%", "%"},
               {"%zz", "%zz"}, {"100%", "100%"}, {"%3c%3E", "<>"}};
  for (const Case& c : cases) {
    std::string text = c.in;
    URLDecode(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
}

TEST_F(SampleSessions, FourSessionsByNameThenNone) {
  const char* names[] = {"alpha", "beta", "gamma", "delta"};
  for (const char* name : names) {
    SessionRecord* s = take();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, name);
  }
  EXPECT_EQ(NewSession(), nullptr);
  // The fifth character is X where the name has "a", so a session is found by no more than the
  // first four characters of its name.
  EXPECT_EQ(FindSession(reinterpret_cast<const uint8_t*>("gammXXXXXXXXXXXXXXXXXXXX")), taken[2]);
  DeleteSession(taken[1]);
  // Without this, teardown would delete the same session a second time.
  taken.erase(taken.begin() + 1);
  EXPECT_EQ(FindSession(reinterpret_cast<const uint8_t*>("betaXXXXXXXXXXXXXXXXXXXX")), nullptr);
  // Alpha, gamma and delta are still held, so the freed name is the one handed out next.
  SessionRecord* again = take();
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->name, "beta");
}

TEST_F(SampleSessions, TheFirstRequestsPairsAreNotShownAndLaterOnesAre) {
  SessionRecord* s = take();
  parse(s, "&SERVER_SOFTWARE=lighttpd&REMOTE_USER=&&moretext=first&noequals", 1);
  // The three pairs are SERVER_SOFTWARE, REMOTE_USER with an empty value, and moretext. The empty
  // pieces around the ampersands and the piece without an equals sign do not count. firstShown
  // equals that count, so listing begins with the next request's pairs.
  EXPECT_EQ(s->pairCount, 3);
  EXPECT_EQ(s->firstShown, 3);
  EXPECT_STREQ(GetValue(s, "REMOTE_USER"), "");
  EXPECT_EQ(GetValue(s, "noequals"), nullptr);
  std::string first = page(s);
  EXPECT_EQ(first.find("first"), std::string::npos);
  parse(s, "moretext=a%2Bb+c", 0);
  std::string second = page(s);
  EXPECT_NE(second.find("<TR><TD ALIGN=right><B>moretext</B></TD><TD>a+b c</TD></TR>\n"),
            std::string::npos) << second;
  // Searching backwards from position 0 can match only at the very start, so this checks what the
  // page begins with.
  EXPECT_EQ(second.rfind("Content-type:text/html\n\n<html>\n", 0), 0u);
  EXPECT_NE(second.find("<FORM ACTION=\"/wzn-bin/alpha.xkf\" METHOD=\"POST\" >\n"), std::string::npos);
}

TEST_F(SampleSessions, NamesAndValuesAreEscapedAndEmptyValuesShowNone) {
  SessionRecord* s = take();
  parse(s, "x=1", 1);
  // Names and values are decoded first and escaped for HTML when written: %3Cb%3E is stored as <b>
  // and shown as &lt;b&gt;.
  parse(s, "%3Cb%3E=%3Cscript%3E%22%26%27&empty=", 0);
  std::string shown = page(s);
  EXPECT_NE(shown.find("<B>&lt;b&gt;</B></TD><TD>&lt;script&gt;&quot;&amp;&#39;</TD>"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("<script>"), std::string::npos);
  EXPECT_NE(shown.find("<B>empty</B></TD><TD><I>none</I></TD>"), std::string::npos);
}

TEST_F(SampleSessions, TheFormPostsToTheCgiProgramOnlyForAVetchServer) {
  SessionRecord* s = take();
  // The server's name comes from the first request, whose pairs are not listed but still steer the
  // form. The CGI address needs both this name and a cgiFlag that is not zero.
  parse(s, "SERVER_SOFTWARE=Vetch/2.0", 1);
  EXPECT_NE(page(s).find("<FORM ACTION=\"/wzn-bin/wzncgi\" METHOD=\"POST\" >\n"), std::string::npos);
  cgiFlag = 0;
  EXPECT_NE(page(s).find("<FORM ACTION=\"/wzn-bin/alpha.xkf\" METHOD=\"POST\" >\n"), std::string::npos);
}

TEST_F(SampleSessions, AnEndingSessionHasNoForm) {
  SessionRecord* s = take();
  parse(s, "a=1", 1);
  s->exitFlag = 1;
  std::string shown = page(s);
  EXPECT_NE(shown.find("<hr>\nEnd of session<hr>\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("<FORM"), std::string::npos);
}

// Pairs that do not fit are left out, a line says how many, and the page still ends whole.
TEST_F(SampleSessions, ThePageNeverOutgrowsItsBuffer) {
  SessionRecord* s = take();
  parse(s, "a=1", 1);
  std::string many;
  // Each value is 50 "<" characters and grows to 200 as &lt;, so 40 values take at least 8000
  // bytes: too many for the two smaller buffers, few enough for the largest.
  for (int i = 0; i < 40; ++i) many += "&v" + std::to_string(i) + "=" + std::string(50, '<');
  parse(s, many, 0);
  for (size_t size : {size_t(3000), size_t(6000), size_t(1000000)}) {
    std::string shown = page(s, size);
    EXPECT_LT(shown.size(), size);
    EXPECT_TRUE(shown.ends_with("</TABLE>\n</CENTER></body>\n</html>\n")) << size;
    // v39 is the last pair, so it must appear exactly when the line about left-out pairs does not.
    bool allShown = shown.find("<B>v39</B>") != std::string::npos;
    EXPECT_EQ(allShown, shown.find("do not fit") == std::string::npos) << size;
  }
  EXPECT_NE(page(s, 3000).find("more pairs do not fit on this page"), std::string::npos);
}

TEST(SampleErrorPage, TextsByKind) {
  struct Case {
    int kind;
    const char* text;
  } cases[] = {{1, "No more sessions, try later"},
               {2, "Your session has gone, please restart"},
               {7, "Unknown error, report the problem"}};
  for (const Case& c : cases) {
    char buffer[2000];
    size_t n = BuildHTTPErrorMessage(buffer, sizeof buffer, c.kind);
    std::string shown(buffer, n);
    EXPECT_NE(shown.find(std::string("<p><h2>") + c.text + "</p></h2>\n"), std::string::npos);
    EXPECT_EQ(shown.rfind("Content-type:text/html\n\n<html>\n", 0), 0u);
  }
  // Ten bytes cannot hold even the header line, and the length returned must still stay below the
  // buffer's size.
  char small[10];
  EXPECT_LT(BuildHTTPErrorMessage(small, sizeof small, 1), sizeof small);
}

}  // namespace
}  // namespace wzntest
