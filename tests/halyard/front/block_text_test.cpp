/*
 * Checks how parseBlockText splits a text of name="value" entries into pairs, by flattening its
 * result with parsed and comparing it with the expected list.
 */
#include <gtest/gtest.h>

#include "block_text.h"

namespace wzntest {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries parsed(const std::string& text) {
  Entries out;
  for (const wzn::BlockEntry& e : wzn::parseBlockText(text)) out.emplace_back(e.name, e.value);
  return out;
}

// An incomplete entry ends the list without spoiling those before it: an unterminated b still
// leaves a. A backslash takes the next character literally, so one before the closing quote leaves
// the value open.
TEST(BlockText, EveryEntryIsTakenTheLastIncludedAndEscapedQuotesStayInTheValue) {
  struct Case {
    const char* text;
    Entries expected;
  } cases[] = {
      {"", {}},
      {"ip=\"127.0.0.1\"", {{"ip", "127.0.0.1"}}},
      {"method=\"POST\" uri=\"/a.xkf\" protocol=\"HTTP/1.0\"",
       {{"method", "POST"}, {"uri", "/a.xkf"}, {"protocol", "HTTP/1.0"}}},
      {"cookie=\"a=\\\"b c\\\"\" ua=\"x\\\\y\"", {{"cookie", "a=\"b c\""}, {"ua", "x\\y"}}},
      {"empty=\"\" next=\"1\"", {{"empty", ""}, {"next", "1"}}},
      {"a=\"1\" b=\"unterminated", {{"a", "1"}}},
      {"a=\"1\" no separator", {{"a", "1"}}},
      {"a=\"ends with backslash\\", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace wzntest
