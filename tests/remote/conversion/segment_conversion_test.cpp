// Segment conversion: every kind of segment built as this side sends it and as a partner of the
// other byte order and of an EBCDIC character set sends it, converted each way and compared;
// then the edge cases, truncated and hostile segments.
#include "segment_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "agent_services.h"
#include "channel_context.h"
#include "code_conversion.h"
#include "cs/mini_subpool_fixture.h"
#include "return_codes.h"
#include "segment_builder.h"
#include "xkc.h"
#include "xkrc.h"

namespace {

using namespace xktest;

// Several tests spell this form out instead of reading it from here: 546 and 819 as literal
// values, and store_le32 for patched integers. Changing this constant alone would make their
// expected bytes wrong.
constexpr Form kNative = {Order::little, 819};
// The three differ from the native form in byte order only, in character set only, and in both, so
// a failure under one of them tells which half of the conversion broke. Tests that need a single
// partner take the last, where integers and text both have to change.
constexpr Form kForeign[] = {{Order::big, 819}, {Order::little, 37}, {Order::big, 37}};
constexpr int32_t kListFields = XKPMRF_MSG_ID | XKPMRF_FEEDBACK | XKPMRF_ACCOUNTING_TOKEN;

// The body of one segment after its header, written in the builder's form.
using Body = void (*)(SegmentBuilder&);

// One row serves as input in one form and as expected output in another. A row must therefore
// write each field exactly as conversion would leave it, including the fields that conversion does
// not touch.
struct Case {
  const char* name;
  uint8_t type;
  uint8_t control;
  Body body;
};

// The message data behind a GET reply's descriptor: an extension, then the data itself.
void getReplyData(SegmentBuilder& w) {
  // The 546 and 819 here describe the payload, which header conversion leaves alone, so they are
  // the same in every form. The payload is written with ascii rather than text for the same
  // reason: its bytes must not follow the builder's character set.
  descriptorExtension(w, "XKSTR", 546, 819);
  w.ascii("payload", 7);
}

const Case kCases[] = {
    {"InitialData", rriSEG_INITIAL_DATA, rriCTL_ANSWER_REQUESTED,
     [](SegmentBuilder& w) {
       // Level 5, the first byte after the eye-catcher, is a level that carries the queue-manager
       // name and the 8 bytes after it. The body comes to 104 bytes; a level 3 body ends after the
       // CCSID at 48.
       w.text("ID  ", 4).u8(5).u8(0x21).u8(0).u8(0).u16(0).u16(50);
       w.u32(32768).u32(4194304).u32(999999999).text("CHANNEL.ONE", 20).u8(0x05).u8(0);
       w.u16(819).text("QM1", 48).u32(300).u16(2).u16(0);
     }},
    {"Resync", rriSEG_RESYNC, 0, [](SegmentBuilder& w) { w.u32(17).u32(0x01020304); }},
    {"Reset", rriSEG_RESET, 0, [](SegmentBuilder& w) { w.u32(1).u32(999); }},
    {"FirstMessageSegment", rriSEG_MESSAGE, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       // The first segment of a message carries the transmission header and descriptor behind the
       // 20 bytes that start with "MSH ", so they are converted with it. The later segment in the
       // next row has only data there, and its bytes must come through unchanged.
       w.text("MSH ", 4).u32(1).u32(2).u32(42).u32(7);
       w.text("XQH ", 4).u32(1).text("REMOTE.Q", 48).text("QM2", 48);
       messageDescriptor(w, 1, "XKSTR", 546, 819);
       w.ascii("payload", 7);
     }},
    {"LaterMessageSegment", rriSEG_MESSAGE, rriCTL_LAST,
     [](SegmentBuilder& w) { w.text("MSH ", 4).u32(1).u32(2).u32(42).u32(7).binary(0x41, 20); }},
    {"Status", rriSEG_STATUS, rriCTL_ENDING | rriCTL_ERROR,
     [](SegmentBuilder& w) { w.u32(9503).u32(1).u32(2); }},
    {"Security", rriSEG_SECURITY, 0, [](SegmentBuilder& w) { w.u32(40).binary(0x70, 40); }},
    {"Ping", rriSEG_PING, 0, [](SegmentBuilder& w) { w.binary(0x88, 16); }},
    {"UserId", rriSEG_USERID, 0,
     [](SegmentBuilder& w) {
       w.text("UID ", 4).text("alice", 12).text("secret", 12).text("alice@example", 64);
     }},
    {"Heartbeat", rriSEG_HEARTBEAT, rriCTL_ANSWER_REQUESTED,
     [](SegmentBuilder& w) { w.u32(1).u32(2).u32(3); }},
    {"Conn", 0x81, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 0).text("QM1", 48).text("myprog", 28).u32(6).binary(0x90, 32);
       w.u32(3).u32(0x40);
     }},
    {"ConnReply", 0x91, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) { w.callHeader(0, 0, 0); }},
    {"Disc", 0x82, rriCTL_FIRST | rriCTL_LAST, [](SegmentBuilder& w) { w.callHeader(0, 0, 0); }},
    {"Open", 0x83, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 0);
       objectDescriptor(w, 1, 0);
       w.u32(0x2011);
     }},
    {"OpenDistributionList", 0x83, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 0);
       // A descriptor that brings object records with it. It is refused when the session has not
       // agreed to version 2 structures, which is why SetUp sets that flag before the table is
       // run.
       objectDescriptor(w, 3, 2);
       w.u32(0x10);
     }},
    {"OpenReply", 0x93, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5);
       objectDescriptor(w, 2, 2);
       w.u32(0x2011);
     }},
    {"Close", 0x84, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) { w.callHeader(0, 0, 5).u32(2); }},
    {"CloseReply", 0x94, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) { w.callHeader(2, 2019, 5); }},
    {"Get", 0x85, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5);
       messageDescriptor(w, 1, "", 546, 819);
       getOptions(w, 1);
       w.u32(4096);
     }},
    {"GetVersion2", 0x85, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5);
       messageDescriptor(w, 2, "", 546, 819);
       getOptions(w, 3);
       w.u32(100);
     }},
    {"GetReply", 0x95, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5);
       // The descriptor names the form of the extension behind it, not of the payload, so the
       // values come from w.form and change with the conversion. The payload's own 546 and 819
       // stand in the extension.
       messageDescriptor(w, 1, "XKHMDE", w.form.encoding(), w.form.ccsid);
       getOptions(w, 1);
       // The data length counts the 72-byte extension and the 7 bytes of payload written by
       // getReplyData. If either changes size, this sum must change with it.
       w.u32(72 + 7);
       getReplyData(w);
     }},
    {"Put", 0x86, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5);
       messageDescriptor(w, 2, "XKHDIST", w.form.encoding(), w.form.ccsid);
       putOptions(w, 2, 2, kListFields);
       // The data length is 48 for the distribution header, two destinations of 96 bytes of names
       // plus 60 bytes of put-message fields, and 7 of payload: 48 + 312 + 7 = 367. The 60 follow
       // from kListFields: 24 for the message id, 4 for feedback and 32 for the accounting token.
       w.u32(48 + 2 * (96 + 60) + 7);
       distributionHeader(w, "XKSTR", 546, 819, 2, kListFields);
       w.ascii("payload", 7);
     }},
    {"PutReply", 0x96, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5);
       messageDescriptor(w, 1, "XKSTR", 546, 819);
       putOptions(w, 2, 1, XKPMRF_FEEDBACK);
       w.u32(0);
     }},
    {"Put1", 0x87, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       // A chain of every kind: each converted header tells the one before it what it now
       // stands in; the dead-letter and other headers are only stepped over.
       w.callHeader(0, 0, 0);
       objectDescriptor(w, 1, 0);
       messageDescriptor(w, 1, "XKHWIH", w.form.encoding(), w.form.ccsid);
       putOptions(w, 1, 0, 0);
       // The sum follows the order of the chain: work header 120, dead-letter header 172,
       // extension 72, other header 36 and payload 7, which is 407 in all.
       w.u32(120 + 172 + 72 + 36 + 7);
       workHeader(w, "XKDEAD", 546, 819);
       deadLetterHeader(w, "XKHMDE", w.form.encoding(), w.form.ccsid);
       descriptorExtension(w, "XKHFOO", 546, 819);
       otherHeader(w, "XKSTR");
       w.ascii("payload", 7);
     }},
    {"Put1Reply", 0x97, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 0);
       objectDescriptor(w, 1, 0);
       messageDescriptor(w, 1, "XKSTR", 546, 819);
       putOptions(w, 1, 0, 0);
       w.u32(0);
     }},
    {"Set", 0x88, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       // Three counts come first: two selectors, one integer value and 8 bytes of characters. The
       // selectors, the integer and the text follow in that order, so conversion has to read the
       // counts before it can tell integers from text.
       w.callHeader(0, 0, 5).u32(2).u32(1).u32(8).u32(2004).u32(2023).u32(1).text("TRIGDATA", 8);
     }},
    {"Inq", 0x89, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       w.callHeader(0, 0, 5).u32(3).u32(2).u32(48).u32(20).u32(3).u32(2013);
     }},
    {"InqReply", 0x99, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) {
       // The reply repeats the counts and selectors of the request and then adds the values: two
       // integers and 48 bytes of text. Only here are the characters present and converted; a
       // request has the same counts with nothing behind the selectors.
       w.callHeader(0, 0, 5).u32(3).u32(2).u32(48).u32(20).u32(3).u32(2013).u32(1).u32(5000);
       w.text("DESCRIPTION OF Q1", 48);
     }},
    {"Cmit", 0x8A, rriCTL_FIRST | rriCTL_LAST, [](SegmentBuilder& w) { w.callHeader(0, 0, 0); }},
    {"BackReply", 0x9B, rriCTL_FIRST | rriCTL_LAST,
     [](SegmentBuilder& w) { w.callHeader(1, 2003, 0); }},
};

// Returns a reference into the static table, so callers may keep its address. A misspelt name
// throws and fails the test instead of quietly picking another row.
const Case& named(std::string_view name) {
  for (const Case& c : kCases)
    if (name == c.name) return c;
  throw std::invalid_argument(std::string(name));
}

// Conversion leaves the encoding recorded in the segment header as the sender wrote it, although
// everything around it changes form. An expected segment is therefore built in the target form but
// with the source's encoding passed as headerEncoding. Inputs leave it at 0.
Bytes build(const Case& c, Form form, uint32_t headerEncoding = 0) {
  SegmentBuilder w(form, c.type, c.control, headerEncoding);
  c.body(w);
  return w.bytes();
}

// Equal bytes, or the first offset where they differ.
::testing::AssertionResult sameBytes(const Bytes& want, const Bytes& got) {
  if (want == got) return ::testing::AssertionSuccess();
  // When one segment is a prefix of the other, the loop stops at the shorter length and the
  // message shows "(end)" for that side. For lengths 40 and 44 with equal bytes up to there, the
  // first difference is reported at 40.
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  auto at = [&](const Bytes& b) {
    return i < b.size() ? std::to_string(b[i]) : std::string("(end)");
  };
  return ::testing::AssertionFailure()
         << "lengths " << want.size() << " and " << got.size() << ", first difference at " << i
         << ": wanted " << at(want) << ", got " << at(got);
}

std::string formName(Form f) {
  return std::string(f.order == Order::big ? "big" : "little") + "/" + std::to_string(f.ccsid);
}

// Holds a work area and a session wired together by hand, and the two outputs that report which
// form a segment was in on entry. The pair of CCSIDs checked last is kept in the session, so
// conversions within one test share it, while each test starts with a fresh session.
class SegmentConversion : public MiniSubpool {
 protected:
  void SetUp() override {
    MiniSubpool::SetUp();
    // Eye-catchers are four bytes without a terminator, so they are copied by length and not as
    // strings.
    std::memcpy(context_.eyeCatcher, RWRK_EYECATCHER, 4);
    std::memcpy(context_.errorBlock.eyeCatcher, RERR_EYECATCHER, 4);
    context_.session = &session_;
    std::memcpy(session_.eyeCatcher, RSES_EYECATCHER, 4);
    session_.ccsid = kNative.ccsid;
    session_.protocolLevel = 5;
    // Without this flag the distribution-list and version 2 rows of the table are refused instead
    // of converted.
    session_.sessionFlags = rriSESSION_VERSION2_STRUCTURES;
    // With callingSide left at 0 this makes no difference to the channel name. It matters when a
    // test makes this side the caller, because a caller converts the name only if it converts for
    // its partner.
    session_.thisSideConverts = 1;
    partner(kForeign[2]);
  }

  // Sets the partner's encoding, CCSID and byte-order indicator from one Form, so that the three
  // cannot disagree. This describes the partner only; the target of a conversion is passed
  // separately to convert.
  void partner(Form f) {
    session_.partnerEncoding = f.encoding();
    session_.partnerCcsid = f.ccsid;
    session_.partnerEncodingIndicator = f.byteOrder();
  }

  xecReturnCode convert(Bytes& segment, Form to) {
    return convert(segment.data(), uint32_t(segment.size()), to);
  }
  // Takes the length apart from the buffer, so that a test can offer fewer bytes than it has
  // allocated and watch what happens to the rest. Only the target form is passed; the form the
  // segment was found in comes back in entryOrder_ and entryCcsid_.
  xecReturnCode convert(uint8_t* segment, uint32_t length, Form to) {
    return rriConvert(&context_, segment, length, to.byteOrder(), to.ccsid, &entryOrder_,
                      &entryCcsid_);
  }

  // The completion code and reason of a call segment in the given order.
  static uint32_t word(const Bytes& s, size_t offset, Order order) {
    return order == Order::big ? xk::load_be32(&s[offset]) : xk::load_le32(&s[offset]);
  }

  RSES session_ = {};
  RWRK context_ = {};
  uint8_t entryOrder_ = 0;
  uint16_t entryCcsid_ = 0;
};

TEST_F(SegmentConversion, EveryKindConvertsToThePartnersFormAndBack) {
  for (const Form foreign : kForeign) {
    partner(foreign);
    // Each row goes through three conversions: native to foreign, the same buffer back to native,
    // and a segment built by the partner to native. The second catches anything lost on the way
    // out, the third anything that works only on this side's own output.
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + " with " + formName(foreign));
      const Bytes native = build(c, kNative);
      Bytes segment = native;
      ASSERT_EQ(0u, convert(segment, foreign));
      // Compared with a segment built directly in the foreign form, so an error that a round trip
      // would cancel out, such as a field skipped in both directions, still shows.
      EXPECT_TRUE(sameBytes(build(c, foreign, kNative.encoding()), segment)) << "sent";
      EXPECT_EQ(rriBYTE_ORDER_LITTLE, entryOrder_);
      EXPECT_EQ(kNative.ccsid, entryCcsid_);
      ASSERT_EQ(0u, convert(segment, kNative));
      EXPECT_TRUE(sameBytes(native, segment)) << "round trip";

      segment = build(c, foreign);
      ASSERT_EQ(0u, convert(segment, kNative));
      // The expected header keeps the partner's encoding, because the segment began there. In the
      // round trip above, the native encoding survives both conversions for the same reason.
      EXPECT_TRUE(sameBytes(build(c, kNative, foreign.encoding()), segment)) << "received";
      EXPECT_EQ(foreign.byteOrder(), entryOrder_);
      EXPECT_EQ(foreign.ccsid, entryCcsid_);
      EXPECT_EQ(0u, context_.errorBlock.reason);
    }
  }
}

TEST_F(SegmentConversion, SegmentInTargetFormOnlyHasItsCcsidWritten) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes native = build(c, kNative);
    Bytes segment = native;
    // Source and target are the same here, so the CCSID written equals the one already in the
    // header and the whole segment must come back byte for byte.
    EXPECT_EQ(0u, convert(segment, kNative));
    EXPECT_TRUE(sameBytes(native, segment));
  }
}

TEST_F(SegmentConversion, CallerWithoutOutputsConverts) {
  Bytes segment = build(named("InitialData"), kNative);
  // Both output pointers may be null when the caller does not need to know the form on entry; the
  // conversion itself must not depend on them.
  EXPECT_EQ(0u, rriConvert(&context_, segment.data(), uint32_t(segment.size()), rriBYTE_ORDER_BIG,
                           37, nullptr, nullptr));
  EXPECT_TRUE(sameBytes(build(named("InitialData"), kForeign[2], kNative.encoding()), segment));
}

// A compatible pair (two PC code pages) still converts the identity fields of the descriptor,
// the object records of a distribution header, the channel name and user-id data, and rewrites
// the eye-catchers of the segment, initial data and user id; it converts no names, formats or
// structure eye-catchers and leaves "MSH " alone.
TEST_F(SegmentConversion, CompatiblePairConvertsOnlyWhatEveryPairConverts) {
  // Checks the precondition first. If the two code pages were not compatible, every name and
  // format would be converted too and the expectations below would describe the wrong case.
  ASSERT_EQ(0u, xcsCCSIDCompatible(850, 1252));
  session_.ccsid = 850;
  const Form from = {Order::little, 850}, to = {Order::little, 1252};
  partner(to);
  // 0x82 is e-acute in 850; it is 0xE9 in 1252.
  auto md = [](SegmentBuilder& w, uint8_t e) {
    w.ascii("MD  ", 4).u32(1).u32(0).u32(8).u32(uint32_t(-1)).u32(0).u32(546).u32(850);
    w.ascii("XKHDIST", 8).u32(4).u32(1).binary(0x10, 48).u32(0);
    w.ascii(std::string("Q") + char(e), 48).ascii("QM1", 48).ascii(std::string("r") + char(e), 12);
    w.binary(0x60, 32).ascii(std::string("i") + char(e), 32).u32(6);
    w.ascii(std::string("p") + char(e), 28).ascii("20261227", 8).ascii("21300000", 8);
    w.ascii(std::string("o") + char(e), 4);
  };
  auto put = [&](uint8_t e) {
    // The byte chosen also chooses the form, so put(0x82) is the input in 850 and put(0xE9) the
    // same segment as it would look with every accented letter outside the data converted to 1252.
    SegmentBuilder w(e == 0x82 ? from : to, 0x86, rriCTL_FIRST | rriCTL_LAST);
    w.callHeader(0, 0, 5);
    md(w, e);
    w.ascii("PMO ", 4).u32(1).u32(2).u32(uint32_t(-1)).u32(0).u32(0).u32(0).u32(0);
    // The data length is the 48-byte distribution header, one object record of 96 and 7 bytes of
    // data, or 151. The header's own length field, on the next line, leaves out the data and is
    // 144.
    w.ascii(std::string("R") + char(e), 48).ascii("QM1", 48).u32(48 + 96 + 7);
    w.ascii("DH  ", 4).u32(1).u32(48 + 96).u32(546).u32(850).ascii("XKSTR", 8);
    w.u32(0).u32(0).u32(1).u32(48).u32(0);
    w.ascii(std::string("L") + char(e), 48).ascii(std::string("M") + char(e), 48);
    // The 0x82 in the message data is the same in input and expectation: the header chain is
    // converted, the data behind it is not.
    w.ascii("data\x82", 7);
    return w.bytes();
  };
  Bytes segment = put(0x82);
  ASSERT_EQ(0u, convert(segment, to));
  Bytes expected = put(0xE9);
  // What a compatible pair leaves: the names and the descriptor's eye-catcher and format.
  for (size_t at : {44 + 100, 44 + 324 + 32}) expected[at + 1] = 0x82;
  // The distribution header tells the descriptor the CCSID it now stands in.
  xk::store_le32(&expected[44 + 28], 1252);
  EXPECT_TRUE(sameBytes(expected, segment));

  SegmentBuilder uid(from, rriSEG_USERID, 0);
  uid.ascii("UID ", 4).ascii("\x82", 24).ascii("\x82", 64);
  Bytes user = uid.bytes();
  ASSERT_EQ(0u, convert(user, to));
  // The user-id data starts at 28 with a 4-byte eye-catcher, so its first text field begins at 32
  // and, after 24 bytes, the last one at 56.
  EXPECT_EQ(0xE9, user[32]);
  EXPECT_EQ(0xE9, user[56]);

  SegmentBuilder msh(from, rriSEG_MESSAGE, 0);
  msh.ascii("MSH ", 4).u32(0).u32(0).u32(0).u32(0);
  Bytes message = msh.bytes();
  ASSERT_EQ(0u, convert(message, to));
  EXPECT_EQ(0, std::memcmp(message.data() + 28, "MSH ", 4));
}

TEST_F(SegmentConversion, EyeCatchersTakeTheTargetsCharacterSet) {
  struct EyeCatcher {
    uint8_t type;
    const char* ascii;
    uint8_t ebcdic[4];
  } eyes[] = {{rriSEG_INITIAL_DATA, "ID  ", {0xC9, 0xC4, 0x40, 0x40}},
              {rriSEG_USERID, "UID ", {0xE4, 0xC9, 0xC4, 0x40}},
              {rriSEG_MESSAGE, "MSH ", {0xD4, 0xE2, 0xC8, 0x40}}};
  for (const EyeCatcher& e : eyes) {
    SegmentBuilder w(kNative, e.type, 0);
    // The body is zeros apart from the eye-catcher, and the target keeps the byte order, so what
    // the comparisons see is the change of character set alone.
    w.ascii(e.ascii, 4).binary(0, 40);
    Bytes segment = w.bytes();
    ASSERT_EQ(0u, convert(segment, {Order::little, 37}));
    const uint8_t tsh[4] = {0xE3, 0xE2, 0xC8, 0x40};
    EXPECT_EQ(0, std::memcmp(segment.data(), tsh, 4));
    EXPECT_EQ(0, std::memcmp(segment.data() + 28, e.ebcdic, 4)) << e.ascii;
    ASSERT_EQ(0u, convert(segment, kNative));
    EXPECT_EQ(0, std::memcmp(segment.data(), "TSH ", 4));
    EXPECT_EQ(0, std::memcmp(segment.data() + 28, e.ascii, 4));
  }
}

// Initial data: the channel name is converted only by the side that did not start the
// session or converts for its partner; an error reply that says its text stays in its own set
// has no characters converted; level 3 carries a CCSID but no queue-manager name.
TEST_F(SegmentConversion, InitialDataConvertsWhatItsLevelAndSideCarry) {
  auto initialData = [](Form f, uint8_t level, uint8_t control, uint8_t errorFlags2,
                        bool channelConverted, bool qmgrConverted) {
    SegmentBuilder w(f, rriSEG_INITIAL_DATA, control, kNative.encoding());
    // Each name is built in its own form, because the side and the level decide whether it is
    // converted while the integers around it always are. An expected segment can thus be
    // big-endian with a channel name still in 819.
    const Form name = channelConverted ? f : kNative, qmgr = qmgrConverted ? f : kNative;
    w.text("ID  ", 4).u8(level).u8(0).u8(0).u8(errorFlags2).u16(0).u16(50);
    w.u32(32768).u32(1000).u32(999);
    // These two builders serve only to encode one name each. Each puts its own 28-byte segment
    // header in front, which is cut off again when the name is appended.
    SegmentBuilder n(name, 0, 0), q(qmgr, 0, 0);
    n.text("CHANNEL.ONE", 20);
    q.text("QM1", 48);
    Bytes b = w.bytes(), nb = n.bytes(), qb = q.bytes();
    b.insert(b.end(), nb.begin() + 28, nb.end());
    b.push_back(0);
    b.push_back(0);
    uint8_t ccsid[2];
    // The CCSID inside the initial data remains 819 in every expected segment; only its byte order
    // follows the target. The segment header is where the new CCSID is recorded.
    f.order == Order::big ? xk::store_be16(ccsid, 819) : xk::store_le16(ccsid, 819);
    b.insert(b.end(), ccsid, ccsid + 2);
    if (level >= 4) {
      b.insert(b.end(), qb.begin() + 28, qb.end());
      for (int i = 0; i < 8; ++i) b.push_back(0);
    }
    // The tail was appended to a copy of the bytes after the builder had finished, so the length
    // in the header has to be brought up to date by hand.
    xk::storeSegmentLength(b.data(), uint32_t(b.size()));
    return b;
  };
  struct Row {
    const char* name;
    uint32_t callingSide, converts;
    uint8_t level, control, errorFlags2;
    bool channel, qmgr, eyeCatcher;
  } rows[] = {
      {"responder", 0, 0, 5, 0, 0, true, true, true},
      {"caller that converts", 1, 1, 5, 0, 0, true, true, true},
      {"caller that does not", 1, 0, 5, 0, 0, false, true, true},
      {"level 3", 0, 0, 3, 0, 0, true, false, true},
      {"error reply in its own set", 0, 0, 5, rriCTL_ERROR, 0x01, false, false, false},
      {"error reply of another kind", 0, 0, 5, rriCTL_ERROR, 0x04, true, true, true},
  };
  const Form to = kForeign[2];
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    session_.callingSide = r.callingSide;
    session_.thisSideConverts = r.converts;
    // The input is native throughout, so both name flags make no difference to it. They count only
    // in the expected segment, where they say which names should have moved to the target's
    // character set.
    Bytes segment = initialData(kNative, r.level, r.control, r.errorFlags2, true, true);
    ASSERT_EQ(0u, convert(segment, to));
    Bytes expected = initialData(to, r.level, r.control, r.errorFlags2, r.channel, r.qmgr);
    // For the error reply that keeps its text, even the eye-catcher of the initial data stays in
    // ASCII. The segment's own eye-catcher at offset 0 is still converted, as is every integer.
    if (!r.eyeCatcher) std::memcpy(expected.data() + 28, "ID  ", 4);
    EXPECT_TRUE(sameBytes(expected, segment));
  }
}

TEST_F(SegmentConversion, GetReplyThatFailedHasNoHeaderChainConverted) {
  auto reply = [](Form f) {
    SegmentBuilder w(f, 0x95, rriCTL_FIRST | rriCTL_LAST, kNative.encoding());
    w.callHeader(2, 2033, 5);
    messageDescriptor(w, 1, "XKHMDE", f.encoding(), f.ccsid);
    getOptions(w, 1);
    w.u32(0);
    // The data behind the failed reply is built in the native form whatever f is, since the
    // expectation is that it is not converted. The data length written just before is 0, so
    // nothing in the reply claims these bytes.
    SegmentBuilder d(kNative, 0, 0);
    getReplyData(d);
    Bytes b = w.bytes(), data = d.bytes();
    b.insert(b.end(), data.begin() + 28, data.end());
    xk::storeSegmentLength(b.data(), uint32_t(b.size()));
    // The length at the start of the call header is stored big-endian in either form, unlike the
    // completion code and reason after it, and must count the data added by hand.
    xk::store_be32(b.data() + 28, uint32_t(b.size()));
    return b;
  };
  Bytes segment = reply(kNative);
  ASSERT_EQ(0u, convert(segment, kForeign[2]));
  Bytes expected = reply(kForeign[2]);
  // Nothing after the descriptor told it otherwise.
  xk::store_be32(&expected[44 + 24], 546);
  xk::store_be32(&expected[44 + 28], 819);
  EXPECT_TRUE(sameBytes(expected, segment));
}

TEST_F(SegmentConversion, GetReplyWhoseHeadersCannotBeConvertedIsAWarning) {
  struct Row {
    uint32_t compCode, reason, wantCompCode, wantReason;
  } rows[] = {{0, 0, 1, XKRC_NOT_CONVERTED}, {1, 2079, 1, 2079}};
  for (const Row& r : rows) {
    SegmentBuilder w(kNative, 0x95, rriCTL_FIRST | rriCTL_LAST);
    w.callHeader(r.compCode, r.reason, 5);
    messageDescriptor(w, 1, "XKHMDE", 546, 819);
    getOptions(w, 1);
    // The data length of 8 agrees with the bytes present, so the segment itself is well formed.
    // Only the extension falls short of its 72 bytes, and the failure belongs to the header chain
    // alone.
    w.u32(8).text("MDE ", 4).u32(2);  // an extension cut short
    Bytes segment = w.bytes();
    // The conversion as a whole succeeds and records no error; the caller learns of the
    // unconverted headers only from the completion code and reason in the reply.
    ASSERT_EQ(0u, convert(segment, kForeign[2]));
    EXPECT_EQ(r.wantCompCode, word(segment, 32, Order::big));
    EXPECT_EQ(r.wantReason, word(segment, 36, Order::big));
    EXPECT_EQ(0u, context_.errorBlock.reason);
  }
}

TEST_F(SegmentConversion, HeaderChainThatCannotBeConvertedLeavesThePutAsItIs) {
  SegmentBuilder w(kNative, 0x86, rriCTL_FIRST | rriCTL_LAST);
  w.callHeader(0, 0, 5);
  messageDescriptor(w, 1, "XKHMDE", 546, 64999);  // an extension in a CCSID nobody knows
  putOptions(w, 1, 0, 0);
  w.u32(72);
  descriptorExtension(w, "XKSTR", 546, 819);
  Bytes segment = w.bytes();
  // The extension is the last thing in the segment, so its 72 bytes are found from the end and do
  // not depend on the sizes of the structures before it.
  const size_t extension = segment.size() - 72;
  const Bytes before(segment.begin() + long(extension), segment.end());
  ASSERT_EQ(0u, convert(segment, kForeign[2]));
  EXPECT_EQ(before, Bytes(segment.begin() + long(extension), segment.end()));
  EXPECT_EQ(0u, context_.errorBlock.reason);
}

TEST_F(SegmentConversion, InqRequestConvertsNoCharacterAttributes) {
  SegmentBuilder w(kNative, 0x89, rriCTL_FIRST | rriCTL_LAST);
  // The request claims 4 bytes of characters and the segment does hold 4 more bytes. They must
  // stay in ASCII all the same: only a reply has attribute values there. The counts take 44 to 55,
  // the selector 56 and the text 60.
  w.callHeader(0, 0, 5).u32(1).u32(0).u32(4).u32(2013).ascii("ABCD", 4);
  Bytes segment = w.bytes();
  ASSERT_EQ(0u, convert(segment, kForeign[2]));
  EXPECT_EQ(0, std::memcmp(segment.data() + 60, "ABCD", 4));
  EXPECT_EQ(2013u, word(segment, 56, Order::big));
}

TEST_F(SegmentConversion, UnknownCcsidIsRecordedWithBothCcsids) {
  Bytes segment = build(named("InitialData"), kNative);
  EXPECT_EQ(xecX_E_TO_CCSID, rriConvert(&context_, segment.data(), uint32_t(segment.size()),
                                        rriBYTE_ORDER_BIG, 64999, nullptr, nullptr));
  EXPECT_EQ(rrcE_INVALID_CCSID, context_.errorBlock.reason);
  EXPECT_EQ(819, context_.errorBlock.arith1);
  EXPECT_EQ(64999, context_.errorBlock.arith2);
  // A pair that failed its check is checked again, not taken from the cache.
  context_.errorBlock.reason = 0;
  // Built afresh so that the second attempt starts from an unconverted segment, whatever state the
  // first one left behind.
  segment = build(named("InitialData"), kNative);
  EXPECT_NE(0u, rriConvert(&context_, segment.data(), uint32_t(segment.size()), rriBYTE_ORDER_BIG,
                           64999, nullptr, nullptr));
  EXPECT_EQ(rrcE_INVALID_CCSID, context_.errorBlock.reason);
}

TEST_F(SegmentConversion, PairIsCheckedOnceForBothDirections) {
  Bytes segment = build(named("InitialData"), kNative);
  ASSERT_EQ(0u, convert(segment, kForeign[2]));
  EXPECT_EQ(819u, session_.ccsidPair.ccsid[0]);
  EXPECT_EQ(37u, session_.ccsidPair.ccsid[1]);
  EXPECT_TRUE(session_.ccsidPair.notEbcdic[0]);
  EXPECT_FALSE(session_.ccsidPair.notEbcdic[1]);
  EXPECT_FALSE(session_.ccsidPair.compatible);
  EXPECT_FALSE(session_.ccsidPair.targetNotEbcdic);
  ASSERT_EQ(0u, convert(segment, kNative));
  // After the reverse conversion 819 is still in the first slot: the pair is not stored again the
  // other way round. Only targetNotEbcdic turns over, and it tells the conversion which direction
  // it is going.
  EXPECT_EQ(819u, session_.ccsidPair.ccsid[0]);
  EXPECT_TRUE(session_.ccsidPair.targetNotEbcdic);
}

// Text converts as the conversion call converts it, whether its bytes can go through the
// session's map of single bytes or not: text of characters of more than one byte after and
// before plain text of the same pair, each direction, and pairs of one byte a character.
TEST_F(SegmentConversion, CallTextConvertsAsTheConversionCallDoes) {
  struct TextCase {
    uint16_t from, to;
    std::string_view text;
  };
  // All rows run through one session, so their order is part of the test. Plain text from 1208 to
  // 819 comes before and after text with a two-byte character and text with a stray 0x80, so a map
  // kept for the pair must neither be used wrongly for the second nor be spoilt by it.
  const TextCase cases[] = {
      {1208, 819, "QM1"},          {1208, 819, "QM\xC3\xA9" "1"}, {1208, 819, "QM\x7F\x80!"},
      {1208, 819, "QM1"},          {819, 1208, "QM\xE9"},         {819, 1208, "QM1"},
      {819, 37, "QM1 \xE9\x01"}, {37, 819, "\xD8\xD4\xF1\x0E"}, {1208, 37, "Q\xC3\xA9"},
      {1208, 37, "Q"},
  };
  // The names start after the 28-byte segment header and the 16-byte call header. The 48-byte and
  // the 28-byte name are taken as one run of 76, and the expected text comes from a single call
  // over the whole run.
  constexpr size_t kNamesAt = 44, kNames = 76;
  for (const TextCase& c : cases) {
    SegmentBuilder w({Order::little, c.from}, 0x81, rriCTL_FIRST | rriCTL_LAST);
    w.callHeader(0, 0, 0).ascii(c.text, 48).ascii("prog", 28).u32(6).binary(0x90, 32);
    w.u32(3).u32(0x40);
    Bytes segment = w.bytes();
    std::string want(reinterpret_cast<const char*>(segment.data() + kNamesAt), kNames);
    uint32_t length = kNames;
    // The expected text is converted in place, starting from the same bytes as the segment, which
    // are copied out before the segment is converted.
    const xecReturnCode wantRc = xcsConvertString(c.from, c.to, want.data(), kNames, want.data(),
                                                  &length, xcsCONVERT_USE_DEFAULTS | xcsCONVERT_PAD);
    const std::string name = std::to_string(c.from) + " to " + std::to_string(c.to) + ": " +
                             std::string(c.text);
    const xecReturnCode rc = convert(segment, {Order::little, c.to});
    // A warning of a character conversion is not the segment's.
    if ((wantRc >> 24) < 0x20) {
      EXPECT_EQ(0u, rc) << name;
    }
    EXPECT_EQ(want, std::string(reinterpret_cast<const char*>(segment.data() + kNamesAt), kNames))
        << name;
  }
}

TEST_F(SegmentConversion, SegmentShorterThanItsHeaderIsAProtocolError) {
  // One byte less than the 28 of the segment header, so not even the fields that tell the form can
  // be read. The reason is recorded in the error block as well as returned.
  Bytes segment(27, 0);
  EXPECT_EQ(rrcE_PROTOCOL_ERROR, convert(segment, kForeign[0]));
  EXPECT_EQ(rrcE_PROTOCOL_ERROR, context_.errorBlock.reason);
}

// Every segment of the table cut at every length: conversion stays inside the length given,
// whatever the fields and counts say, and a structure cut short gives its reason.
TEST_F(SegmentConversion, TruncatedSegmentsAreConvertedOnlyInsideTheirLength) {
  constexpr uint8_t kCanary = 0xEE;
  for (const Case& c : kCases) {
    const Bytes full = build(c, kNative);
    for (uint32_t cut = rriTSH_LENGTH; cut < full.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      // The header is copied from the full segment, so its length field still claims all the
      // bytes. For InitialData that is 132, cut at 28 up to 131: the conversion must go by the
      // length it is given and not by the one it reads.
      Bytes buffer(full.begin(), full.begin() + cut);
      buffer.resize(cut + 64, kCanary);
      context_.errorBlock.reason = 0;
      const xecReturnCode rc = convert(buffer.data(), cut, kForeign[2]);
      // Some cuts fall where a structure may end or where conversion simply stops, so 0 is
      // accepted as well as a reason code. The test is about staying inside the length, not about
      // which reason each cut gives.
      EXPECT_TRUE(rc == 0 || (rc >= 2000 && rc < 2400)) << std::hex << rc;
      // ASSERT rather than EXPECT, so that one overrun gives a single failure and not up to 64 of
      // them.
      for (size_t i = cut; i < buffer.size(); ++i) ASSERT_EQ(kCanary, buffer[i]) << "at " << i;
    }
  }
}

// Counts, offsets and lengths that claim more than the segment holds, and versions the
// structures do not have: the structure's reason, never a read or write outside.
TEST_F(SegmentConversion, HostileStructuresGetTheirReasons) {
  struct Row {
    const char* name;
    uint8_t type;
    void (*body)(SegmentBuilder&);
    xecReturnCode rc;
  } rows[] = {
      {"descriptor version 4", 0x83,
       [](SegmentBuilder& w) {
         w.callHeader(0, 0, 0).text("OD  ", 4).u32(4).binary(0, 236).u32(0);
       },
       XKRC_OD_ERROR},
      {"descriptor cut short", 0x83,
       [](SegmentBuilder& w) { w.callHeader(0, 0, 0).text("OD  ", 4).u32(1).binary(0, 100); },
       XKRC_OD_ERROR},
      {"object records beyond the segment", 0x83,
       [](SegmentBuilder& w) {
         // At 96 bytes an object record, 0x10000000 records need 0x600000000 bytes, whose low 32
         // bits are 0. A product taken in 32 bits would look as if it fits, so the count has to be
         // checked without overflow.
         w.callHeader(0, 0, 0).text("OD  ", 4).u32(2).binary(0, 160).u32(0x10000000);
         w.u32(0).u32(0).u32(0).u32(200).u32(0).u32(0).u32(0).u32(0);
       },
       XKRC_OD_ERROR},
      {"object records before the descriptor", 0x83,
       [](SegmentBuilder& w) {
         w.callHeader(0, 0, 0).text("OD  ", 4).u32(2).binary(0, 160).u32(1);
         // Offsets count from the start of the descriptor, at 44 in the segment. An offset of -200
         // points 156 bytes before the segment, so checking only the upper end would not be
         // enough.
         w.u32(0).u32(0).u32(0).u32(uint32_t(-200)).u32(0).u32(0).u32(0).binary(0, 200);
       },
       XKRC_OD_ERROR},
      {"negative record count", 0x83,
       [](SegmentBuilder& w) {
         w.callHeader(0, 0, 0).text("OD  ", 4).u32(2).binary(0, 160).u32(uint32_t(-1));
         w.u32(0).u32(0).u32(0).u32(200).u32(0).u32(0).u32(0);
       },
       XKRC_RECS_PRESENT_ERROR},
      {"records with neither array", 0x83,
       [](SegmentBuilder& w) {
         // Three records are claimed, but the offsets of both arrays are 0. The count contradicts
         // the rest of the descriptor, which has a reason of its own, different from the one for
         // records that do not fit.
         w.callHeader(0, 0, 0).text("OD  ", 4).u32(2).binary(0, 160).u32(3);
         w.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
       },
       XKRC_RECS_PRESENT_ERROR},
      {"message descriptor version 3", 0x85,
       [](SegmentBuilder& w) { w.callHeader(0, 0, 0).text("MD  ", 4).u32(3).binary(0, 400); },
       XKRC_MD_ERROR},
      {"get options version 4", 0x85,
       [](SegmentBuilder& w) {
         w.callHeader(0, 0, 0);
         messageDescriptor(w, 1, "", 546, 819);
         w.text("GMO ", 4).u32(4).binary(0, 120);
       },
       XKRC_GMO_ERROR},
      {"get options cut short", 0x85,
       [](SegmentBuilder& w) {
         w.callHeader(0, 0, 0);
         messageDescriptor(w, 1, "", 546, 819);
         w.text("GMO ", 4).u32(3).binary(0, 60);
       },
       XKRC_GMO_ERROR},
      {"put-message records beyond the segment", 0x86,
       [](SegmentBuilder& w) {
         w.callHeader(0, 0, 0);
         messageDescriptor(w, 1, "", 546, 819);
         // The records are said to start at 152, directly after this version of the structure,
         // with all the field bits set that 0x1F covers. The offset is plausible; only the count
         // cannot be.
         w.text("PMO ", 4).u32(2).binary(0, 120).u32(0x7FFFFFFF).u32(0x1F).u32(152).u32(0);
         w.u32(0).u32(0).u32(0);
       },
       XKRC_PMO_ERROR},
      {"transmission header version 2", rriSEG_MESSAGE,
       [](SegmentBuilder& w) {
         w.text("MSH ", 4).binary(0, 16).text("XQH ", 4).u32(2).binary(0, 440);
       },
       XKRC_XQH_ERROR},
      {"transmission header cut short", rriSEG_MESSAGE,
       [](SegmentBuilder& w) {
         // The transmission header takes 104 bytes: eye-catcher, version and two names of 48. Only
         // 58 are here, so the header itself is refused. The next row has 108, enough for the
         // header but just 4 for its descriptor, so the reason becomes the descriptor's.
         w.text("MSH ", 4).binary(0, 16).text("XQH ", 4).u32(1).binary(0, 50);
       },
       XKRC_XQH_ERROR},
      {"transmission header without its descriptor", rriSEG_MESSAGE,
       [](SegmentBuilder& w) {
         w.text("MSH ", 4).binary(0, 16).text("XQH ", 4).u32(1).binary(0, 100);
       },
       XKRC_MD_ERROR},
      {"selector count beyond the segment", 0x88,
       [](SegmentBuilder& w) {
         // The one row that expects success. Counts of selectors and values beyond the segment are
         // not an error of a structure; conversion stops at the end of the data and returns 0.
         w.callHeader(0, 0, 0).u32(0x7FFFFFFF).u32(0x7FFFFFFF).u32(uint32_t(-1)).u32(1);
       },
       0},
  };
  session_.sessionFlags = rriSESSION_VERSION2_STRUCTURES;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SegmentBuilder w(kNative, r.type, rriCTL_FIRST | rriCTL_LAST);
    r.body(w);
    Bytes segment = w.bytes();
    EXPECT_EQ(r.rc, convert(segment, kForeign[2]));
  }
}

TEST_F(SegmentConversion, Version2StructuresNeedTheSessionsConsent) {
  session_.sessionFlags = 0;
  const struct {
    const Case* c;
    xecReturnCode rc;
  } rows[] = {{&named("OpenDistributionList"), XKRC_OD_ERROR},
              {&named("GetVersion2"), XKRC_MD_ERROR}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.c->name);
    Bytes segment = build(*r.c, kNative);
    EXPECT_EQ(r.rc, convert(segment, kForeign[0]));
  }
}

// The header chain walked on its own, as the sending loop does.
class HeaderChain : public SegmentConversion {
 protected:
  // Walks data (header bytes only, no segment) from the native form to the foreign one.
  xecReturnCode walk(Bytes& data, const char* format, uint32_t mode, uint32_t& left) {
    // A fresh conversion state for every walk, so nothing learnt from an earlier chain carries
    // over. The format is copied as exactly 8 bytes, so callers pass names padded with blanks to
    // that length.
    RCVC cv;
    rriStartConversion(&cv, 819, 819, 546, 37, 273);
    std::memcpy(cv.formatName, format, 8);
    left = uint32_t(data.size());
    uint8_t* next = nullptr;
    xecReturnCode rc = rriConvertMsgHdrs(&context_, mode, &cv, &left, data.data(), &next);
    // Checked on every walk, failing ones included: the pointer and the count of bytes left must
    // agree on where the walk stopped.
    EXPECT_EQ(data.data() + (data.size() - left), next);
    return rc;
  }
  static Bytes body(void (*write)(SegmentBuilder&)) {
    SegmentBuilder w(kNative, 0, 0);
    write(w);
    Bytes b = w.bytes();
    // Cuts off the builder's 28-byte segment header, since the walk takes header chains with no
    // segment around them.
    return Bytes(b.begin() + 28, b.end());
  }
};

TEST_F(HeaderChain, MalformedHeadersGetTheirReasonsAndNeverLoop) {
  struct Row {
    const char* name;
    const char* format;
    void (*write)(SegmentBuilder&);
    xecReturnCode rc;
  } rows[] = {
      {"distribution header of length 0", "XKHDIST ",
       [](SegmentBuilder& w) {
         // The header claims length 0 and names its own format as the next one. A walk that
         // trusted the length would find the same header again and again without moving forward.
         w.text("DH  ", 4).u32(1).u32(0).u32(546).u32(819).text("XKHDIST", 8).binary(0, 20);
       },
       XKRC_DH_ERROR},
      {"distribution records beyond the header", "XKHDIST ",
       [](SegmentBuilder& w) {
         // The header's length of 48 leaves no room for records, yet 1000 are claimed at offset
         // 48. They are measured against the header's own length as well as against the data.
         w.text("DH  ", 4).u32(1).u32(48).u32(546).u32(819).text("XKSTR", 8);
         w.u32(0).u32(0).u32(1000).u32(48).u32(0);
       },
       XKRC_DH_ERROR},
      {"extension of version 1", "XKHMDE  ",
       [](SegmentBuilder& w) { w.text("MDE ", 4).u32(1).u32(72).binary(0, 60); }, XKRC_MDE_ERROR},
      {"extension that loops on itself", "XKHMDE  ",
       [](SegmentBuilder& w) {
         w.text("MDE ", 4).u32(2).u32(0).u32(546).u32(819).text("XKHMDE", 8).binary(0, 44);
       },
       XKRC_MDE_ERROR},
      {"dead-letter header cut short", "XKDEAD  ",
       [](SegmentBuilder& w) { w.ascii("DLH ", 4).le32(1).binary(0, 100); }, XKRC_DLH_ERROR},
      {"other header of length 0", "XKHRF   ",
       [](SegmentBuilder& w) {
         // A header that is only stepped over still needs its length checked, because the step is
         // all that moves the walk on.
         w.ascii("RFH ", 4).le32(2).le32(0).le32(546).le32(819).ascii("XKHRF", 8);
       },
       XKRC_HEADER_ERROR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Bytes data = body(r.write);
    uint32_t left = 0;
    EXPECT_EQ(r.rc, walk(data, r.format, rriCONVERT_XMIT_HEADER, left));
  }
  // A work header that claims more than the data holds.
  Bytes data = body([](SegmentBuilder& w) { workHeader(w, "XKSTR", 546, 819); });
  // The length field lies 8 bytes into the header. One more than the 120 bytes present is the
  // smallest claim that must be refused.
  xk::store_le32(&data[8], 121);
  uint32_t left = 0;
  EXPECT_EQ(XKRC_WIH_ERROR, walk(data, "XKHWIH  ", rriCONVERT_XMIT_HEADER, left));
}

TEST_F(HeaderChain, WalkEndsQuietlyAtTheFirstFormatThatIsNoHeader) {
  for (const char* format : {"XKSTR   ", "MQSTR   ", "        "}) {
    Bytes data = body([](SegmentBuilder& w) { w.ascii("anything at all", 16); });
    const Bytes before = data;
    uint32_t left = 0;
    // An unknown format is the normal end of a chain and not an error: the walk returns 0 and
    // leaves every byte untouched and uncounted.
    EXPECT_EQ(0u, walk(data, format, rriCONVERT_XMIT_HEADER, left)) << format;
    EXPECT_EQ(before, data);
    EXPECT_EQ(data.size(), left);
  }
}

// A transmission message: its header and descriptor (naming the format, encoding and CCSID of
// what follows) in one form, then a descriptor extension in another.
Bytes transmissionWithExtension(Form headers, const char* format, int32_t encoding,
                                int32_t ccsid, Form extension) {
  SegmentBuilder w(headers, 0, 0);
  w.text("XQH ", 4).u32(1).text("REMOTE.Q", 48).text("QM2", 48);
  messageDescriptor(w, 1, format, encoding, ccsid);
  Bytes b = w.bytes();
  SegmentBuilder e(extension, 0, 0);
  descriptorExtension(e, "XKSTR", 546, 819);
  Bytes ext = e.bytes();
  Bytes out(b.begin() + 28, b.end());
  out.insert(out.end(), ext.begin() + 28, ext.end());
  return out;
}

TEST_F(HeaderChain, TransmissionHeaderIsConvertedOnlyWhenAsked) {
  auto message = [](Form f, bool converted) {
    return transmissionWithExtension(converted ? f : kNative, "XKHMDE", 546, 819, f);
  };
  for (uint32_t mode : {rriCONVERT_XMIT_HEADER, rriFOLLOW_XMIT_HEADER}) {
    SCOPED_TRACE(mode);
    Bytes data = message(kNative, true);
    uint32_t left = 0;
    ASSERT_EQ(0u, walk(data, "XKXMIT  ", mode, left));
    EXPECT_EQ(0u, left);
    // When the header is only followed, the expected message has native transmission header and
    // descriptor in front of an extension in the partner's form. When it is converted, all three
    // are in the partner's form.
    Bytes expected = message(kForeign[2], mode == rriCONVERT_XMIT_HEADER);
    // The extension, converted in both modes, tells the descriptor what it now stands in, in
    // the order of the descriptor's own integers.
    const Order mdOrder = mode == rriCONVERT_XMIT_HEADER ? Order::big : Order::little;
    // The descriptor follows the 104-byte transmission header, with its encoding at 24 and its
    // CCSID at 28. Both change in either mode, but they are stored in the byte order the
    // descriptor ends up in.
    mdOrder == Order::big ? xk::store_be32(&expected[104 + 24], 273)
                          : xk::store_le32(&expected[104 + 24], 273);
    mdOrder == Order::big ? xk::store_be32(&expected[104 + 28], 37)
                          : xk::store_le32(&expected[104 + 28], 37);
    EXPECT_TRUE(sameBytes(expected, data));
  }
}

// The loops' walk of a whole transmission message: the headers after the descriptor come into
// this side's CCSID and encoding 546, and the descriptor says so; the transmission header and
// the descriptor themselves stay as they are. Nothing changes when no header follows.
TEST_F(HeaderChain, EmbeddedHeadersComeIntoThisSidesForm) {
  auto message = [](const char* format, Form extension, int32_t encoding, int32_t ccsid) {
    return transmissionWithExtension(kNative, format, encoding, ccsid, extension);
  };
  // The extension arrives big-endian in 37 behind native headers, and the descriptor says so with
  // 273 and 37. The walk depends on those two values to know what it is converting from.
  Bytes data = message("XKHMDE", kForeign[2], 273, 37);
  xk::conv::convertEmbeddedHeaders(&context_, data.data(), uint32_t(data.size()));
  EXPECT_TRUE(sameBytes(message("XKHMDE", kNative, 546, 819), data));
  EXPECT_EQ(0u, context_.errorBlock.reason);

  // The same bytes, but the descriptor's format is no header. The extension is then plain message
  // data, and neither it nor the descriptor's encoding and CCSID may change.
  Bytes plain = message("XKSTR", kForeign[2], 273, 37);
  const Bytes before = plain;
  xk::conv::convertEmbeddedHeaders(&context_, plain.data(), uint32_t(plain.size()));
  EXPECT_EQ(before, plain);
}

}  // namespace
