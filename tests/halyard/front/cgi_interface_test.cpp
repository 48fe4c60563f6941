// The CGI interface in this process: its environment, its standard input and output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "cache.h"
#include "cgi_interface.h"
#include "front_fixture.h"
#include "request_front.h"

namespace wzntest {
namespace {

// Redirects the real descriptors 0 and 1, because the interface under test uses the process's own
// standard streams. SetUp keeps duplicates, from which TearDown restores them for the next case.
class CgiInterfaceTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // A variable inherited from the caller would otherwise show up in the context under test.
    for (const char* name : ContextName) unsetenv(name);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
  }
  void TearDown() override {
    // Must come before descriptor 1 is restored, or text still buffered would go to the original
    // output instead of the case's file.
    fflush(stdout);
    dup2(savedIn_, 0);
    dup2(savedOut_, 1);
    close(savedIn_);
    close(savedOut_);
    clearerr(stdin);
    for (const char* name : ContextName) unsetenv(name);
    ServicesTest::TearDown();
  }
  // The body on standard input, announced with its own length unless another is given.
  void body(const std::string& text, const std::string& announced = "") {
    writeFile(dir_ + "/body", text);
    int fd = open((dir_ + "/body").c_str(), O_RDONLY);
    fflush(stdin);  // drops what an earlier case left in the stream's buffer
    dup2(fd, 0);
    close(fd);
    // An earlier case may have read to the end of its body; the end-of-file mark would otherwise
    // stay on the stream.
    clearerr(stdin);
    setenv("CONTENT_LENGTH", (announced.empty() ? std::to_string(text.size()) : announced).c_str(), 1);
  }
  void captureOutput() {
    fflush(stdout);
    int fd = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  std::string output() {
    // The text sits in the stream's buffer until flushed, so the file could still be incomplete.
    fflush(stdout);
    return readFile(dir_ + "/out");
  }
  static std::string cached(CGIInterface& wi) {
    Cache cache;
    wi.CacheContext(&cache, "All");
    return std::string(static_cast<char*>(cache.getBufferStart()), size_t(cache.getDataLength()));
  }
  int savedIn_ = -1, savedOut_ = -1;
};

TEST_F(CgiInterfaceTest, TheContextListsAllNamesInOrderWithValuesOnlyForThoseSet) {
  setenv("SERVER_NAME", "web one", 1);
  CGIInterface wi;
  std::string expected;
  for (const char* name : ContextName)
    expected += std::string("&") + name + "=" + (std::string(name) == "SERVER_NAME" ? "web+one" : "");
  EXPECT_EQ(cached(wi), expected);
}

TEST_F(CgiInterfaceTest, ThePasswordReachesTheContextOnlyWhenWznIniAllowsItAndIsNeverTraced) {
  startTracing();
  setenv("AUTH_PASS", "s3cr3t", 1);
  setenv("REMOTE_USER", "ann", 1);
  // The file and the body are written before each interface is built. An empty wzn.ini acts like
  // NO: the name AUTH_PASS stays in the context with an empty value.
  for (const char* setting : {"", "XKIGwPassAuth NO\n", "XKIGwPassAuth YES\n"}) {
    writeFile("wzn.ini", setting);
    body("a=1");
    CGIInterface wi;
    std::string context = cached(wi);
    bool allowed = std::string(setting) == "XKIGwPassAuth YES\n";
    EXPECT_NE(context.find(allowed ? "&AUTH_PASS=s3cr3t&" : "&AUTH_PASS=&"), std::string::npos)
        << setting << context;
    EXPECT_NE(context.find("&REMOTE_USER=ann&"), std::string::npos);
  }
  std::string trace = readFile(traceFile());
  // Shows that the context variables were traced at all, without which the missing password would
  // prove nothing.
  EXPECT_NE(trace.find("REMOTE_USER"), std::string::npos);
  EXPECT_EQ(trace.find("s3cr3t"), std::string::npos);
}

// A length of 0 writes the whole string, while 2 cuts "two" to "tw". The inner scope ends the
// interface before the output is read.
TEST_F(CgiInterfaceTest, HeadersEndWithAnEmptyLineBeforeTheFirstText) {
  captureOutput();
  {
    CGIInterface wi;
    wi.write_header("Content-type", "text/html");
    wi.write_header("Set-Cookie", "a=b");
    wi.write_text("<p>one</p>", 0);
    wi.write_text("two", 2);
    wi.write_text(42);
  }
  EXPECT_EQ(output(), "Content-type:text/html\nSet-Cookie:a=b\n\n<p>one</p>tw42");
}

// The first text call ends the headers even when it adds no characters, and the second call does
// not add another empty line.
TEST_F(CgiInterfaceTest, AnEmptyFirstTextStillEndsTheHeaderBlock) {
  captureOutput();
  {
    CGIInterface wi;
    wi.write_header("Content-type", "text/plain");
    wi.write_text("", 0);
    wi.write_text("x", 0);
  }
  EXPECT_EQ(output(), "Content-type:text/plain\n\nx");
}

// A body that ends before its announced length is taken as far as it goes.
TEST_F(CgiInterfaceTest, TheBodyIsReadToItsLengthOrTheEndOfInput) {
  struct Case {
    std::string input, announced, expected;
  } cases[] = {{"a=1&b=2", "", "a=1&b=2"}, {"a=1&b=2", "3", "a=1"}, {"a=1", "100", "a=1"}};
  for (const Case& c : cases) {
    body(c.input, c.announced);
    CGIInterface wi;
    ASSERT_NE(wi.getInputBuffer(), nullptr);
    EXPECT_EQ(std::string(wi.getInputBuffer()), c.expected);
    // The reported length counts the terminating null: a body of three characters gives 4.
    EXPECT_EQ(wi.getInputBufferLength(), c.expected.size() + 1);
    EXPECT_EQ(wi.refusedLength(), 0);
  }
  // 1048577 is one more than 1048576. The body is refused on its announced length although only
  // three bytes are there, and refusedLength keeps that number.
  body("a=1", "1048577");
  CGIInterface refused;
  EXPECT_EQ(refused.getInputBuffer(), nullptr);
  EXPECT_EQ(refused.refusedLength(), 1048577);
}

}  // namespace
}  // namespace wzntest
