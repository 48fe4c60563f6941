/*
 * Checks the name and value pairs of a form body, from parsing and decoding to lookup, comparison
 * and copying out. CGIPartSet splits a body given by pointer and length, decodes the fields and
 * keeps them sorted by name; NameValuePairSet is tested with pairs pushed by hand. Both are walked
 * with getFirst and getNext over a cursor held in the set, so two walks over one set disturb each
 * other. Ordering looks at names alone, while equality also covers values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cgi_part.h"
#include "halyard/services_fixture.h"

namespace wzntest {
namespace {

using NameValueTest = ServicesTest;

// The fields of a body in set order, as "[name=value]" or "[name]" for a field without a value.
std::string fieldsOf(const std::string& body) {
  // The set gets a copy so that the comparison after Initialize can show whether parsing wrote
  // into the caller's bytes.
  std::string copy = body;
  CGIPartSet set;
  set.Initialize(copy.data(), copy.size());
  EXPECT_EQ(copy, body) << "the body stays as it was";
  std::string s;
  for (NameValuePair* p = set.getFirst(); p; p = set.getNext())
    s += "[" + std::string(p->get_oName()) + (p->get_oValue() ? "=" + std::string(p->get_oValue()) : "") + "]";
  return s;
}

TEST_F(NameValueTest, FormBodiesParseIntoSortedDecodedFields) {
  // Splitting comes before decoding: in "n%26m=v%26w" the encoded "&" does not end a field and
  // appears only in the result. A field "b=" has a null value, just like a name without "=".
  struct Case {
    const char* body;
    const char* fields;
  } cases[] = {
      {"a=1&b=&c=3", "[a=1][b][c=3]"},
      {"x=1+2%3D3", "[x=1 2=3]"},
      {"n%26m=v%26w", "[n&m=v&w]"},                  // encoded separators stay inside
      {"b=2&a=1&b=3", "[a=1][b=2][b=3]"},            // both kept, in body order
      {"", ""},
      {"alone", "[alone]"},                          // no "=": a name without value
      {"a=1&&b=2&", "[a=1][b=2]"},                   // empty fields are skipped
      {"=v", "[=v]"},                                // empty name
      {"p=100%", "[p=100%]"},                        // "%" at the end stays
      {"p=%4", "[p=%4]"},
      {"p=%zz%41", "[p=%zzA]"},
  };
  for (const Case& c : cases) EXPECT_EQ(fieldsOf(c.body), c.fields) << c.body;
}

TEST_F(NameValueTest, LengthFieldsHoldTheDecodedTextsPlusOne) {
  // %6D is "m", so the name is "name" and its length field 4 + 1 = 5. The value "a b!" also gives
  // 5, and lookup works with the decoded name.
  std::string body = "na%6De=a+b%21";
  CGIPartSet set;
  set.Initialize(body.data(), body.size());
  const CGIPart* p = set.findPart("name");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->get_oValue(), "a b!");
  EXPECT_EQ(p->get_oNameLength(), 5u);
  EXPECT_EQ(p->get_oValueLength(), 5u);
}

TEST_F(NameValueTest, NulBytesInABodyEndTheTextTheyStandIn) {
  // The length of 13 carries the parser past the raw NUL, so the field after it is still read. The
  // encoded %00 cuts "b%00c" to "b" in the same way.
  std::string body("a=x\0y&b%00c=1", 13);
  CGIPartSet set;
  set.Initialize(body.data(), body.size());
  ASSERT_NE(set.findPart("a"), nullptr);
  EXPECT_STREQ(set.findPart("a")->get_oValue(), "x");
  EXPECT_NE(set.findPart("b"), nullptr);
}

TEST_F(NameValueTest, TenThousandFieldsAreAllKeptAndFound) {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
  CGIPartSet set;
  // The count can be taken before Initialize and has to agree with the size afterwards.
  EXPECT_EQ(set.scanForNumberOfParts(body.data(), body.size()), 10000u);
  set.Initialize(body.data(), body.size());
  EXPECT_EQ(set.size(), 10000u);
  for (int i : {0, 1, 4999, 9999}) {
    const CGIPart* p = set.findPart(("f" + std::to_string(i)).c_str());
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(std::string(p->get_oValue()), std::to_string(i));
  }
}

TEST_F(NameValueTest, NamesCompareAsUnsignedBytesWithPrefixesFirst) {
  // 0xE9 would sort before "a" if the bytes were compared as signed characters. The two pairs
  // named "abc" differ in value and still compare as 0.
  NameValuePair ab("ab", nullptr), abc("abc", nullptr), high("\xe9", nullptr), abc2("abc", "x");
  struct Case {
    const NameValuePair& left;
    const NameValuePair& right;
    int sign;
  } cases[] = {{ab, abc, -1}, {abc, ab, 1}, {abc, abc2, 0}, {high, abc, 1}};
  for (const Case& c : cases) {
    // Only the sign of a comparison matters, so the results are reduced to -1, 0 or 1. The three
    // overloads have to agree.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    EXPECT_EQ(sign(c.left.compare(&c.right)), c.sign);
    EXPECT_EQ(sign(c.left.compare(c.right)), c.sign);
    EXPECT_EQ(sign(c.left.compare(c.right.get_oName())), c.sign);
  }
}

TEST_F(NameValueTest, CopiesAndComparisonCoverNameValueAndLengths) {
  // The last pair takes one byte of "vx" and so equals "v".
  NameValuePair a("n", "v"), b(a), c("n", "w"), d("n", 1, "vx", 1);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != c);
  EXPECT_TRUE(a == d) << "the four-argument form takes only the given lengths";
  c = a;
  EXPECT_TRUE(c == a);
  // Assigning a pair to itself must not release the value before copying it.
  c = c;
  EXPECT_STREQ(c.get_oValue(), "v");
}

TEST_F(NameValueTest, CursorWrapsAfterTheLastPair) {
  std::string body = "a=1&b=2";
  CGIPartSet set;
  set.Initialize(body.data(), body.size());
  EXPECT_STREQ(set.getFirst()->get_oName(), "a");
  EXPECT_STREQ(set.getNext()->get_oName(), "b");
  EXPECT_EQ(set.getNext(), nullptr);
  // Returning null puts the cursor back to 0, and getNext moves on before it reads, so the pair at
  // 1 comes next. A new walk therefore has to start with getFirst.
  EXPECT_STREQ(set.getNext()->get_oName(), "b") << "the cursor went back to 0";
}

TEST_F(NameValueTest, SetsGrowPastTwoHundredFiftySixAndStaySorted) {
  NameValuePairSet set;
  // Pushing from 999 down to 0 makes insertion order differ from sorted order. The order is that
  // of the text, so "10" comes before "2".
  for (int i = 999; i >= 0; --i) set.push(new NameValuePair(std::to_string(i).c_str(), "v"));
  EXPECT_EQ(set.size(), 1000u);
  std::string last;
  for (NameValuePair* p = set.getFirst(); p; p = set.getNext()) {
    EXPECT_LT(last, std::string(p->get_oName()));
    last = p->get_oName();
  }
  EXPECT_EQ(set.find("nothing"), nullptr);
  EXPECT_EQ(NameValuePairSet().find("a"), nullptr);
}

TEST_F(NameValueTest, PullHandsThePairBackToTheCaller) {
  NameValuePairSet set;
  auto* a = new NameValuePair("a", "1");
  NameValuePair other("a", "1");
  set.push(a);
  set.push(new NameValuePair("b", "2"));
  // An equal pair at another address is refused and the set stays as it was.
  EXPECT_EQ(set.pull(&other), 0u) << "only this very pointer";
  EXPECT_EQ(set.pull(a), 1u);
  // After a successful pull the set no longer holds the pair, so the test has to free it.
  std::unique_ptr<NameValuePair> owned(a);
  EXPECT_EQ(set.find("a"), nullptr);
  EXPECT_STREQ(set.find("b")->get_oValue(), "2");
}

TEST_F(NameValueTest, GetPartValueCopiesWithinTheBuffer) {
  std::string body = "v=abcdef&e=";
  CGIPartSet set;
  set.Initialize(body.data(), body.size());
  // The length goes in as the room and comes out as a count. With room to spare it is the length
  // field, 7 for "abcdef"; otherwise it is the room less one, so 7 gives 6 and 3 gives 2. The
  // result tells a complete value from a cut one, and an empty field from an absent one.
  struct Case {
    const char* name;
    unsigned long room;
    long rc;
    unsigned long length;
    const char* text;
  } cases[] = {
      {"v", 100, 1, 7, "abcdef"},  // the value's length field: text plus one
      {"v", 7, 1, 6, "abcdef"},    // room for the text, not for its NUL count
      {"v", 6, 0, 5, "abcde"},     // the length field exceeds the room: cut, result 0
      {"v", 3, 0, 2, "ab"},
      {"e", 10, 1, 0, ""},         // a field without a value
      {"x", 10, 0, 0, ""},         // absent
  };
  for (const Case& c : cases) {
    // One byte more than the largest room, so that the byte just past the room can be checked in
    // each case.
    char buffer[101];
    memset(buffer, '*', sizeof buffer);
    unsigned long length = c.room;
    EXPECT_EQ(set.getPartValue(c.name, buffer, &length), c.rc) << c.name << c.room;
    EXPECT_EQ(length, c.length) << c.name << c.room;
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.room], '*') << "nothing written past the room";
  }
  char untouched = '*';
  unsigned long none = 0;
  EXPECT_EQ(set.getPartValue("v", &untouched, &none), 0);
  EXPECT_EQ(untouched, '*') << "a length of 0 writes nothing";
}

}  // namespace
}  // namespace wzntest
