// The client call format on the wire: requests and replies of every call type, byte for byte,
// with the expected bytes spelled out from the call format's tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "make_call.h"
#include "put_call.h"
#include "recording_channel.h"
#include "segment_bytes.h"
#include "xkc.h"

namespace xk::test {
namespace {

using call::CallArgs;

// Makes each type of call through call::runCall on a RecordingChannel and compares the bytes sent
// with bytes built by hand. The wire builders below write every field in order and do not use the
// codec, so an error in the codec cannot hide in the expected value. A test queues a reply, runs
// the call, checks the segment sent through expectSent and then checks what reached the caller's
// variables. Requests and replies share the builders, because a reply repeats the request's layout
// with the values changed by the queue manager.
std::vector<uint8_t> reply(const Bytes& b) { return b.v; }

// A 44-byte reply with nothing after the call header.
std::vector<uint8_t> bareReply(uint8_t type, int32_t cc = 0, int32_t reason = 0) {
  // The segment length and the call length are both 44: 28 bytes of segment header and 16 of call
  // header.
  return firstSegment(44, type, 0x30, 44, cc, reason).v;
}

// Format and priority differ from the defaults, so a descriptor replaced by a default one would be
// noticed.
XKMD sampleMd() {
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, "XKSTR   ", 8);
  md.priority = 5;
  return md;
}

// The wire form of sampleMd(), field by field.
Bytes sampleMdWire() {
  Bytes b;
  // The fields add up to the 324 bytes of version 1. A change to any width shifts everything after
  // it and fails the byte comparison.
  b.text("MD  ", 4).le32(1).le32(0).le32(8).le32(uint32_t(-1)).le32(0).le32(546).le32(0)
      .text("XKSTR", 8).le32(5).le32(2).zeros(24).zeros(24).le32(0).zeros(48).zeros(48)
      .zeros(12).zeros(32).zeros(32).le32(0).zeros(28).zeros(8).zeros(8).zeros(4);
  return b;
}

XKOD sampleOd(const char* name) {
  XKOD od = XKOD_DEFAULT;
  // Names fill their 48 bytes with blanks and have no NUL; the string's terminator is deliberately
  // not copied.
  std::memset(od.ObjectName, ' ', 48);
  std::memcpy(od.ObjectName, name, std::strlen(name));
  std::memset(od.ObjectQMgrName, ' ', 48);
  return od;
}

// Version-1 object descriptor on the wire.
Bytes odWire(const std::string& name, const std::string& qmgr) {
  // The two names are blank padded but the dynamic name pattern is filled with NULs, as in the
  // default descriptor. The total is 168 bytes.
  Bytes b;
  b.text("OD  ", 4).le32(1).le32(1).text(name, 48).text(qmgr, 48).text("VDX.*", 48, '\0')
      .zeros(12);
  return b;
}

// Version-1 put-message options on the wire (resolved names as given).
Bytes pmoWire(int32_t options, const std::string& resolvedQ = "", char pad = '\0',
              uint32_t version = 1) {
  // The pad character tells the directions apart: requests carry the NULs of the default
  // structure, while the replies built with resolved names use blanks. Eight words and two names
  // make 128 bytes.
  Bytes b;
  b.text("PMO ", 4).le32(version).le32(uint32_t(options)).le32(uint32_t(-1)).le32(0).le32(0).le32(0)
      .le32(0).text(resolvedQ, 48, pad).text("", 48, pad);
  return b;
}

Bytes gmoWire(int32_t options, int32_t wait, const std::string& resolvedQ = "", char pad = '\0') {
  Bytes b;
  b.text("GMO ", 4).le32(1).le32(uint32_t(options)).le32(uint32_t(wait)).le32(0).le32(0)
      .text(resolvedQ, 48, pad);
  return b;
}

class MakeCallTest : public ::testing::Test {
 protected:
  // Calls that do not care about the handle use a local one. Completion code and reason land in
  // the fixture, where they start at -1, so a call that never sets them is noticed.
  xecReturnCode run(uint8_t type, const CallArgs& args, int32_t* hobj = nullptr) {
    int32_t h = 0;
    return call::runCall(ch, type, hobj != nullptr ? hobj : &h, &cc, &reason, args);
  }
  // OPEN of a descriptor of "Q1" with options 0x10, answered with handle 0x77, queue manager
  // "QMA" and the completion code and reason given.
  xecReturnCode openQ1(XKOD& od, int32_t* hobj, int32_t replyCc = 0, int32_t replyReason = 0) {
    int32_t options = 0x10;
    // 44 bytes of headers, 168 of descriptor and 4 of options make 216. The handle travels in the
    // call header, not among the parameters.
    Bytes replyBytes = firstSegment(216, 0x93, 0x30, 216, replyCc, replyReason, 0x77);
    replyBytes.append(odWire("Q1", "QMA")).le32(0x10);
    ch.replies.push_back(reply(replyBytes));
    CallArgs a;
    a.p7 = &od;
    a.p11 = &options;
    return run(0x83, a, hobj);
  }
  void expectSent(size_t index, const Bytes& expected) {
    // An ASSERT leaves only this helper, not the test that called it, so the checks after
    // expectSent still run.
    ASSERT_LT(index, ch.sent.size());
    const std::vector<uint8_t>& got = ch.sent[index];
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The bytes are turned into int so that a mismatch prints as numbers instead of characters.
      ASSERT_EQ(int(got[i]), int(expected.v[i])) << "segment " << index << " byte " << i;
    }
  }
  RecordingChannel ch;
  int32_t cc = -1, reason = -1;
};

// ---- CONN -------------------------------------------------------------------------------

Bytes connParameters(const std::string& name, bool flags, uint32_t flagValue, uint32_t options) {
  char program[28] = {};
  // The program name is cut to 27 characters and followed by NULs, since the whole 28-byte field
  // goes on the wire.
  std::snprintf(program, sizeof program, "%s", program_invocation_short_name);
  std::string uid = std::to_string(getuid());
  Bytes token;
  // The token is 32 bytes: a length byte, the user id as decimal text padded with NULs to 30, and
  // a type byte. A user id of 1000 gives the length 4.
  token.u8(uint8_t(uid.size())).text(uid, 30, '\0').u8(6);
  Bytes b;
  b.text(name, 48).raw(program, 28).le32(6).append(token);
  // Without these two words the parameters are 112 bytes and the segment 156; with them it is 164.
  if (flags) b.le32(flagValue).le32(options);
  return b;
}

TEST_F(MakeCallTest, ConnAtLevelFourCarriesFlagsAndOptions) {
  // Cleared so that the last check shows the successful CONN itself turning on version-2
  // structures.
  ch.sessionRecord().sessionFlags = 0;
  ch.replies.push_back(bareReply(0x91));
  char name[48];
  std::memset(name, ' ', 48);
  std::memcpy(name, "*QM1", 4);
  int32_t options = 0x20;
  CallArgs a;
  a.p7 = name;
  a.p11 = &options;
  EXPECT_EQ(run(0x81, a), 0u);
  EXPECT_EQ(cc, 0);
  EXPECT_EQ(reason, 0);
  Bytes expected = firstSegment(164, 0x81, 0x30, 164);
  // The flag word is 3 when the caller passes options; without them it is 1 and the options word
  // is 0.
  expected.append(connParameters("*QM1", true, 3, 0x20));
  expectSent(0, expected);
  EXPECT_EQ(ch.sessionRecord().sessionFlags & rriSESSION_VERSION2_STRUCTURES, 1u);
}

TEST_F(MakeCallTest, ConnBelowLevelThreeIsShortButKeepsItsCallLength) {
  ch.sessionRecord().sessionFlags = 0;
  ch.level = 2;
  ch.replies.push_back(bareReply(0x91));
  char name[48];
  std::memset(name, ' ', 48);
  CallArgs a;
  a.p7 = name;
  EXPECT_EQ(run(0x81, a), 0u);
  // The segment really has 156 bytes, but the call length still counts the 8 bytes of flags and
  // options that this level leaves out.
  Bytes expected = firstSegment(156, 0x81, 0x30, 164);
  expected.append(connParameters("", false, 0, 0));
  expectSent(0, expected);
  EXPECT_EQ(ch.sessionRecord().sessionFlags, 0u);
}

TEST_F(MakeCallTest, ConnWithoutOptionsSendsFlagOneAndZero) {
  ch.replies.push_back(bareReply(0x91, 2, 2035));
  char name[48];
  std::memset(name, ' ', 48);
  CallArgs a;
  a.p7 = name;
  // The return value 0 only says that the exchange worked; the refusal by the queue manager
  // arrives in the completion code and reason.
  EXPECT_EQ(run(0x81, a), 0u);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(reason, 2035);
  Bytes expected = firstSegment(164, 0x81, 0x30, 164);
  expected.append(connParameters("", true, 1, 0));
  expectSent(0, expected);
}

// ---- Calls without parameters ----------------------------------------------------------

TEST_F(MakeCallTest, CallsWithoutParametersSendTheCallHeaderOnly) {
  for (uint8_t type : {uint8_t(0x82), uint8_t(0x8A), uint8_t(0x8B)}) {
    SCOPED_TRACE(type);
    // The channel is shared by the three calls, so the record is emptied to make index 0 the
    // current request.
    ch.sent.clear();
    ch.replies.push_back(bareReply(type + 0x10, 1, 2003));
    EXPECT_EQ(run(type, CallArgs{}), 0u);
    EXPECT_EQ(cc, 1);
    EXPECT_EQ(reason, 2003);
    ASSERT_EQ(ch.sent.size(), 1u);
    expectSent(0, firstSegment(44, type, 0x30, 44));
  }
  EXPECT_EQ(ch.buffersHeld, 0);
}

TEST_F(MakeCallTest, DiscBelowLevelFourSendsNothing) {
  ch.level = 3;
  // No reply is queued, because at this level the call succeeds without any exchange.
  EXPECT_EQ(run(0x82, CallArgs{}), 0u);
  EXPECT_EQ(cc, 0);
  EXPECT_EQ(reason, 0);
  EXPECT_TRUE(ch.sent.empty());
  EXPECT_EQ(ch.buffersHeld, 0);
}

TEST_F(MakeCallTest, CloseCarriesHandleAndOptions) {
  ch.replies.push_back(bareReply(0x94));
  int32_t hobj = 0x1234, options = 1;
  CallArgs a;
  a.p11 = &options;
  EXPECT_EQ(run(0x84, a, &hobj), 0u);
  // The handle is part of the call header, which leaves the options as the only parameter: 44 + 4
  // = 48.
  Bytes expected = firstSegment(48, 0x84, 0x30, 48, 0, 0, 0x1234);
  expected.le32(1);
  expectSent(0, expected);
}

// ---- OPEN -------------------------------------------------------------------------------

TEST_F(MakeCallTest, OpenSendsDescriptorAndOptionsAndTakesTheHandle) {
  XKOD od = sampleOd("Q1");
  int32_t hobj = 0;
  EXPECT_EQ(openQ1(od, &hobj), 0u);
  Bytes expected = firstSegment(216, 0x83, 0x30, 216);
  expected.append(odWire("Q1", "")).le32(0x10);
  expectSent(0, expected);
  EXPECT_EQ(hobj, 0x77);
  EXPECT_EQ(std::string(od.ObjectQMgrName, 3), "QMA");
}

TEST_F(MakeCallTest, FailedOpenLeavesHandleAndDescriptorAlone) {
  XKOD od = sampleOd("Q1");
  // The reply still holds handle 0x77 and "QMA", so this copy shows that a completion code of 2
  // keeps both from being stored.
  XKOD before = od;
  int32_t hobj = 99;
  EXPECT_EQ(openQ1(od, &hobj, 2, 2085), 0u);
  EXPECT_EQ(cc, 2);
  EXPECT_EQ(reason, 2085);
  EXPECT_EQ(hobj, 99);
  EXPECT_EQ(std::memcmp(&od, &before, sizeof od), 0);
}

TEST_F(MakeCallTest, ObjectRecordPointerTravelsAsOffsetAndComesBack) {
  XKOR records[2];
  std::memset(records, ' ', sizeof records);
  std::memcpy(records[0].objectName, "A", 1);
  std::memcpy(records[1].objectName, "B", 1);
  XKOD od = sampleOd("");
  od.Version = 2;
  od.RecsPresent = 2;
  od.ObjectRecPtr = records;
  int32_t options = 0x10, hobj = 0;
  // 44 + descriptor 200 + two object records + options.
  uint32_t length = 44 + 200 + 192 + 4;
  Bytes od2;
  // The added words are the record count, three destination counts, the two offsets and two empty
  // pointer slots. The object offset is 200, the wire length of version 2, because the records
  // follow the descriptor directly.
  od2.text("OD  ", 4).le32(2).le32(1).text("", 48).text("", 48).text("VDX.*", 48, '\0').zeros(12)
      .le32(2).le32(0).le32(0).le32(0).le32(200).le32(0).le32(0).le32(0);
  Bytes rec;
  rec.text("A", 48).text("", 48).text("B", 48).text("", 48);
  Bytes expected = firstSegment(length, 0x83, 0x30, length);
  expected.append(od2).append(rec).le32(0x10);

  Bytes answer = od2;
  // Offset 172 is the second word after the 168 bytes of version 1.
  std::memcpy(answer.v.data() + 172, "\x02\0\0\0", 4);  // KnownDestCount 2
  Bytes answerRecords;
  answerRecords.text("A", 48).text("QMX", 48).text("B", 48).text("QMY", 48);
  Bytes replyBytes = firstSegment(length, 0x93, 0x30, length, 0, 0, 5);
  replyBytes.append(answer).append(answerRecords).le32(0x10);
  ch.replies.push_back(reply(replyBytes));
  CallArgs a;
  a.p7 = &od;
  a.p11 = &options;
  EXPECT_EQ(run(0x83, a, &hobj), 0u);
  expectSent(0, expected);
  EXPECT_EQ(od.ObjectRecPtr, records);
  // The 200 from the wire must not reach the caller, who gave a pointer; pointer and offset
  // together would be refused on the next call.
  EXPECT_EQ(od.ObjectRecOffset, 0);
  EXPECT_EQ(od.KnownDestCount, 2);
  EXPECT_EQ(std::string(records[1].objectQMgrName, 3), "QMY");
}

// ---- GET --------------------------------------------------------------------------------

struct GetCall {
  // The data length starts at -7 so that an untouched value can be told from a written one, and
  // the buffer is 20 bytes longer than the length passed, which makes an overrun visible.
  XKMD md = sampleMd();
  XKGMO gmo = XKGMO_DEFAULT;
  int32_t bufferLength = 100, dataLength = -7, hobj = 0x42;
  char buffer[120];
  CallArgs args() {
    CallArgs a;
    a.p8 = &md;
    a.p9 = &gmo;
    a.p10 = buffer;
    a.p11 = &bufferLength;
    a.p12 = &dataLength;
    return a;
  }
};

// GET reply: descriptor, options, data length, data (request 444 bytes, reply up to 544).
Bytes getReply(int32_t cc, int32_t reason, uint32_t dataLength, uint32_t dataSent) {
  Bytes md = sampleMdWire();
  md.v[44] = 3;  // persistence as the queue manager returns it
  // The segment covers the data really sent, while the call length is fixed at 444 + 100 = 544,
  // the most the caller can take. The length word further down is separate, as it gives the length
  // of the message.
  Bytes b = firstSegment(uint32_t(44 + 324 + 72 + 4 + dataSent), 0x95, 0x30, 544, cc, reason, 0x42);
  b.append(md).append(gmoWire(0, 500, "LOCAL.Q", ' ')).le32(dataLength);
  for (uint32_t i = 0; i < dataSent; ++i) b.u8(uint8_t('a' + i % 26));
  return b;
}

TEST_F(MakeCallTest, GetSendsDescriptorOptionsAndBufferLength) {
  GetCall g;
  g.gmo.waitInterval = 500;
  std::memset(g.buffer, '#', sizeof g.buffer);
  ch.replies.push_back(reply(getReply(0, 0, 10, 10)));
  EXPECT_EQ(run(0x85, g.args(), &g.hobj), 0u);
  // The request sends 444 bytes but its call length of 544 already allows for the 100 bytes of
  // data in the reply.
  Bytes expected = firstSegment(444, 0x85, 0x30, 544, 0, 0, 0x42);
  expected.append(sampleMdWire()).append(gmoWire(0, 500)).le32(100);
  expectSent(0, expected);
  EXPECT_EQ(g.dataLength, 10);
  // The eleventh character must be the old filling: only the ten bytes received are copied.
  EXPECT_EQ(std::string(g.buffer, 11), "abcdefghij#");
  EXPECT_EQ(g.md.persistence, 3);
  EXPECT_EQ(std::string(g.gmo.resolvedQueueName, 7), "LOCAL.Q");
}

TEST_F(MakeCallTest, GetIntoShortBufferCopiesWhatFitsAndReportsTheFullLength) {
  GetCall g;
  std::memset(g.buffer, '#', sizeof g.buffer);
  ch.transmission = 2048;
  // The queue manager sends 1000 bytes over two segments; only 100 reach the buffer.
  Bytes whole = getReply(1, 2079, 1000, 1000);
  // The builder marks the segment as first and last; with a second one to follow, the last flag
  // has to go, or the reply would end here.
  whole.v[10] = 0x10;  // first segment only
  Bytes second = segmentHeader(0, 0x95, 0x20);
  second.raw(whole.v.data() + 1400, whole.size() - 1400);
  whole.v.resize(1400);
  // The length field is rewritten for the shortened segment, high byte first: 1400 is 5 times 256
  // plus 120.
  whole.v[4] = 0, whole.v[5] = 0, whole.v[6] = 1400 >> 8, whole.v[7] = 1400 & 0xFF;
  ch.replies.push_back(whole.v);
  ch.replies.push_back(second.v);
  EXPECT_EQ(run(0x85, g.args(), &g.hobj), 0u);
  EXPECT_EQ(cc, 1);
  EXPECT_EQ(reason, 2079);
  EXPECT_EQ(g.dataLength, 1000);
  // The byte at index 99 comes from 'a' + 21, which is 'v'; it is the last that fits, and index
  // 100 keeps its filling.
  EXPECT_EQ(g.buffer[99], 'a' + 99 % 26);
  EXPECT_EQ(g.buffer[100], '#');
}

TEST_F(MakeCallTest, GetOption0x400AndFailedGetLeaveTheRecordsAlone) {
  // Two separate causes with one effect: a successful GET with option 0x400 and a failed GET
  // without it. Both replies carry full records and data, so nothing is unchanged merely for lack
  // of input.
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    GetCall g;
    if (!failed) g.gmo.options = 0x400;
    XKMD mdBefore = g.md;
    XKGMO gmoBefore = g.gmo;
    std::memset(g.buffer, '#', sizeof g.buffer);
    ch.replies.push_back(reply(getReply(failed ? 2 : 0, failed ? 2033 : 0, 10, 10)));
    EXPECT_EQ(run(0x85, g.args(), &g.hobj), 0u);
    EXPECT_EQ(std::memcmp(&g.md, &mdBefore, sizeof g.md), 0);
    EXPECT_EQ(std::memcmp(&g.gmo, &gmoBefore, sizeof g.gmo), 0);
    EXPECT_EQ(g.dataLength, -7);
    EXPECT_EQ(g.buffer[0], '#');
  }
}

// ---- PUT and PUT1 -----------------------------------------------------------------------

struct SamplePut : PutCall {
  SamplePut() {
    // The descriptor must match sampleMdWire(), which the expected requests below are built from.
    md = sampleMd();
    od = sampleOd("Q2");
  }
};

TEST_F(MakeCallTest, PutSendsRecordsLengthAndDataAndTakesTheResults) {
  SamplePut p;
  p.pmo.options = 0x4;
  p.data = {'h', 'e', 'l', 'l', 'o'};
  // 44 + 324 + 128 + 4 + 5; the reply is the request without the data.
  Bytes replyBytes = firstSegment(500, 0x96, 0x30, 505, 0, 0, 0x42);
  replyBytes.append(sampleMdWire()).append(pmoWire(0x4, "Q.RESOLVED", ' '));
  // 44 skips the headers and 48 is the offset of the message identifier within the descriptor.
  replyBytes.v[44 + 48] = 0x11;  // messageId byte 0 as the queue manager set it
  ch.replies.push_back(reply(replyBytes));
  EXPECT_EQ(run(0x86, p.args(), &p.hobj), 0u);
  Bytes expected = firstSegment(505, 0x86, 0x30, 505, 0, 0, 0x42);
  expected.append(sampleMdWire()).append(pmoWire(0x4)).le32(5).raw("hello", 5);
  expectSent(0, expected);
  EXPECT_EQ(p.md.messageId[0], 0x11);
  EXPECT_EQ(std::string(p.pmo.resolvedQueueName, 10), "Q.RESOLVED");
}

TEST_F(MakeCallTest, PutResponseRecordPointerTravelsAsOffset) {
  SamplePut p;
  // The nines go out with the request as they are, which shows that the response array is sent as
  // well as received.
  XKRR responses[2] = {{9, 9}, {9, 9}};
  p.pmo.version = 2;
  p.pmo.recsPresent = 2;
  p.pmo.responseRecPtr = responses;
  p.data = {'x'};
  Bytes pmo2 = pmoWire(0, "", '\0', 2);
  // The offset 152 is the wire length of version 2 options, so the responses follow them directly.
  // Two records of 8 bytes come before the data length.
  pmo2.le32(2).le32(0).le32(0).le32(152).le32(0).le32(0);
  Bytes replyBytes = firstSegment(44 + 324 + 152 + 16, 0x96, 0x30, 44 + 324 + 152 + 16 + 4 + 1);
  replyBytes.append(sampleMdWire()).append(pmo2).le32(0).le32(0).le32(2).le32(2087);
  ch.replies.push_back(reply(replyBytes));
  EXPECT_EQ(run(0x86, p.args(), &p.hobj), 0u);
  Bytes expected = firstSegment(44 + 324 + 152 + 16 + 4 + 1, 0x86, 0x30,
                                44 + 324 + 152 + 16 + 4 + 1, 0, 0, 0x42);
  expected.append(sampleMdWire()).append(pmo2).le32(9).le32(9).le32(9).le32(9).le32(1).u8('x');
  expectSent(0, expected);
  EXPECT_EQ(p.pmo.responseRecPtr, responses);
  EXPECT_EQ(p.pmo.responseRecOffset, 0);
  // The results are written through the caller's own pointer, and the offset used on the wire is
  // set back to 0.
  EXPECT_EQ(responses[1].completionCode, 2);
  EXPECT_EQ(responses[1].reason, 2087);
}

TEST_F(MakeCallTest, Put1SendsDescriptorThenPutParts) {
  SamplePut p;
  p.data = {'z', 'z'};
  // This local hides the helper of the same name, which is why the reply bytes are queued
  // directly. The value is 668, the request without its data; the reply also leaves out the data
  // length and has 664 bytes.
  uint32_t reply = 44 + 168 + 324 + 128 + 4;
  Bytes replyBytes = firstSegment(reply - 4, 0x97, 0x30, reply + 2);
  replyBytes.append(odWire("Q2", "QMB")).append(sampleMdWire()).append(pmoWire(0));
  ch.replies.push_back(replyBytes.v);
  EXPECT_EQ(run(0x87, p.args(true)), 0u);
  Bytes expected = firstSegment(reply + 2, 0x87, 0x30, reply + 2);
  expected.append(odWire("Q2", "")).append(sampleMdWire()).append(pmoWire(0)).le32(2).raw("zz", 2);
  expectSent(0, expected);
  EXPECT_EQ(std::string(p.od.ObjectQMgrName, 3), "QMB");
}

// ---- SET and INQ ------------------------------------------------------------------------

TEST_F(MakeCallTest, SetSendsCountsAndAllThreeArrays) {
  int32_t selectors[2] = {20, 2001}, ints[1] = {7};
  char chars[8] = {'T', 'R', 'I', 'G', 'D', 'A', 'T', 'A'};
  int32_t sc = 2, ic = 1, cl = 8, hobj = 0x42;
  ch.replies.push_back(bareReply(0x98));
  CallArgs a;
  a.p7 = selectors, a.p8 = ints, a.p9 = chars, a.p11 = &sc, a.p12 = &ic, a.p13 = &cl;
  EXPECT_EQ(run(0x88, a, &hobj), 0u);
  // 44 bytes of headers, 12 for the three counts, 8 for two selectors, 4 for one integer and 8
  // characters make 76.
  Bytes expected = firstSegment(76, 0x88, 0x30, 76, 0, 0, 0x42);
  expected.le32(2).le32(1).le32(8).le32(20).le32(2001).le32(7).raw(chars, 8);
  expectSent(0, expected);
}

TEST_F(MakeCallTest, InqSendsSelectorsAndReadsTheArraysBack) {
  int32_t selectors[3] = {3, 20, 2016}, ints[2] = {-1, -1};
  char chars[16];
  std::memset(chars, '#', sizeof chars);
  int32_t sc = 3, ic = 2, cl = 16, hobj = 0x42;
  // The reply has 92 bytes with its headers, counts and arrays, and the call length is one more,
  // 93, the same as in the request.
  Bytes replyBytes = firstSegment(56 + 12 + 8 + 16, 0x99, 0x30, 93);
  replyBytes.le32(3).le32(2).le32(16).le32(3).le32(20).le32(2016).le32(1).le32(5000)
      .text("SYSTEM.DEF.INITQ", 16);
  ch.replies.push_back(replyBytes.v);
  CallArgs a;
  a.p7 = selectors, a.p8 = ints, a.p9 = chars, a.p11 = &sc, a.p12 = &ic, a.p13 = &cl;
  EXPECT_EQ(run(0x89, a, &hobj), 0u);
  // Only counts and selectors are sent, 44 + 12 + 12 = 68 bytes; the integer and character arrays
  // exist in the reply alone.
  Bytes expected = firstSegment(68, 0x89, 0x30, 93, 0, 0, 0x42);
  expected.le32(3).le32(2).le32(16).le32(3).le32(20).le32(2016);
  expectSent(0, expected);
  EXPECT_EQ(ints[0], 1);
  EXPECT_EQ(ints[1], 5000);
  EXPECT_EQ(std::string(chars, 16), "SYSTEM.DEF.INITQ");
}

TEST_F(MakeCallTest, InqReplyCountsNeverWriteBeyondTheCallersArrays) {
  // Each array is followed directly by a guard in the same structure, so a write one element too
  // far changes the guard instead of unrelated memory.
  struct {
    int32_t selectors[1];
    int32_t guard1 = 0x5A5A5A5A;
  } s = {{3}};
  struct {
    int32_t ints[1];
    int32_t guard2 = 0x5A5A5A5A;
  } i = {{0}};
  struct {
    char chars[4];
    char guard3[4] = {'G', 'G', 'G', 'G'};
  } c = {};
  int32_t sc = 1, ic = 1, cl = 4, hobj = 1;
  // The reply claims 3 selectors, 3 integers and 12 characters.
  Bytes replyBytes = firstSegment(56 + 12 + 12 + 12, 0x99, 0x30, 93);
  replyBytes.le32(3).le32(3).le32(12).le32(3).le32(4).le32(5).le32(10).le32(11).le32(12)
      .text("ABCDEFGHIJKL", 12);
  ch.replies.push_back(replyBytes.v);
  CallArgs a;
  a.p7 = s.selectors, a.p8 = i.ints, a.p9 = c.chars, a.p11 = &sc, a.p12 = &ic, a.p13 = &cl;
  EXPECT_EQ(run(0x89, a, &hobj), 0u);
  EXPECT_EQ(s.selectors[0], 3);
  EXPECT_EQ(s.guard1, 0x5A5A5A5A);
  // The value 10 shows how the counts work together: the reply's own count of 3 selectors locates
  // the integers, while the caller's count of 1 limits how many are stored.
  EXPECT_EQ(i.ints[0], 10);
  EXPECT_EQ(i.guard2, 0x5A5A5A5A);
  // The characters start after all three integers of the reply, and only the caller's four are
  // taken.
  EXPECT_EQ(std::string(c.chars, 4), "ABCD");
  EXPECT_EQ(std::string(c.guard3, 4), "GGGG");
}

}  // namespace
}  // namespace xk::test
