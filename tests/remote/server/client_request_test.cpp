// Reading requests: the record arrays of the wire forms become the application records'
// pointers, and every count is bounded by what was received.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "byte_codec.h"
#include "channel_context.h"
#include "client_request.h"
#include "xki_layouts.h"

namespace xk::server {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first: 2001 (0x7D1) becomes D1 07 00 00. The parameters use this order,
// while the length fields in the headers are big-endian.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A request of the type: segment header, call header with the call length, parameters.
Bytes request(uint8_t type, const Bytes& params, uint32_t callLength = 0) {
  // The 44 bytes cover both headers, with the call length at offset 28; the parameters follow
  // directly.
  Bytes r(44, 0);
  std::memcpy(r.data(), "TSH ", 4);
  r[8] = 2;
  r[9] = type;
  r[10] = 0x30;
  r.insert(r.end(), params.begin(), params.end());
  // Stored after the parameters are in, because both lengths count the whole request. A callLength
  // of 0 means the true size, so a test can pass another value to make them disagree.
  store_be32(r.data() + 4, uint32_t(r.size()));
  store_be32(r.data() + 28, callLength != 0 ? callLength : uint32_t(r.size()));
  return r;
}

// An object descriptor of version 2 with two object records and their response records.
Bytes descriptorWithRecords(int32_t recordsOffset, int32_t responsesOffset) {
  // Both offsets count from the start of the descriptor. The two 96-byte records follow it
  // directly, so the true offsets are XKOD_WIRE_LENGTH_2 for them and 192 more for the responses;
  // a test may pass others.
  wire::Xkod od = {};
  std::memcpy(od.EyeCatcher, "OD  ", 4);
  od.Version = 2;
  od.ObjectType = 1;
  od.RecsPresent = 2;
  od.ObjectRecOffset = recordsOffset;
  od.ResponseRecOffset = responsesOffset;
  const auto* p = reinterpret_cast<const uint8_t*>(&od);
  Bytes b(p, p + XKOD_WIRE_LENGTH_2);
  for (int i = 0; i < 2; ++i) {
    Bytes record(96, ' ');
    // The first letters, A and B, tell the records apart after decoding.
    record[0] = uint8_t('A' + i);
    b.insert(b.end(), record.begin(), record.end());
  }
  for (int i = 0; i < 2; ++i) {
    // Each response record is two 32-bit values, here 7 and then the reason 2000 or 2001.
    put32(b, 7);
    put32(b, uint32_t(2000 + i));
  }
  return b;
}

// Decodes one request into call_, under a session that permits version-2 structures until a test
// clears the flag. The call length is read back from the request itself, so bytes altered there
// take effect.
class ClientRequestReading : public ::testing::Test {
 protected:
  Decoded decode(const Bytes& r, uint32_t maxMsgLength = 4194304) {
    return decodeRequest(&session_, r.data(), uint32_t(r.size()), load_be32(r.data() + 28),
                         maxMsgLength, call_);
  }
  RSES session_ = {.sessionFlags = rriSESSION_VERSION2_STRUCTURES};
  ClientRequest call_;
};

TEST_F(ClientRequestReading, ObjectRecordsAtTheirOffsetsBecomeThePointers) {
  Bytes params = descriptorWithRecords(XKOD_WIRE_LENGTH_2, XKOD_WIRE_LENGTH_2 + 2 * 96);
  put32(params, 0x10);
  ASSERT_EQ(decode(request(0x83, params)), Decoded::ok);
  ASSERT_NE(call_.od.ObjectRecPtr, nullptr);
  // Looking at the second record also checks the spacing between records, which the first alone
  // would not.
  EXPECT_EQ(call_.od.ObjectRecPtr[1].objectName[0], 'B');
  ASSERT_NE(call_.od.ResponseRecPtr, nullptr);
  EXPECT_EQ(call_.od.ResponseRecPtr[1].reason, 2001);
  // Once the pointer is set the offset is cleared, so the application's record does not describe
  // the array twice.
  EXPECT_EQ(call_.od.ObjectRecOffset, 0);
  EXPECT_EQ(call_.odArrays.recordsOffset, int32_t(XKOD_WIRE_LENGTH_2));  // kept for the reply
  EXPECT_EQ(call_.options, 0x10);
}

TEST_F(ClientRequestReading, VersionTwoRecordsNeedTheSessionToAllowThem) {
  // The request is otherwise well formed, so the missing session flag alone accounts for the
  // refusal.
  session_.sessionFlags = 0;
  Bytes params = descriptorWithRecords(XKOD_WIRE_LENGTH_2, 0);
  put32(params, 0);
  EXPECT_EQ(decode(request(0x83, params)), Decoded::structureError);
  EXPECT_EQ(call_.structureReason, 2044);
}

TEST_F(ClientRequestReading, BoundsOfCountsAndLengths) {
  struct Case {
    const char* name;
    uint8_t type;
    Bytes params;
    uint32_t callLength;
    Decoded expected;
  };
  // Two records from 100 bytes past the descriptor need 292 bytes, but only 192 of records, 16 of
  // responses and 4 of options follow it.
  Bytes recordsPastTheEnd = descriptorWithRecords(XKOD_WIRE_LENGTH_2 + 100, 0);
  put32(recordsPastTheEnd, 0);
  Bytes inq;
  // The first word announces three selectors, 12 bytes, where 4 arrive.
  put32(inq, 3);
  put32(inq, 0);
  put32(inq, 0);
  put32(inq, 2);  // only one of the three selectors came
  Bytes set;
  put32(set, 0);
  put32(set, 0);
  // The third word announces nine characters; the two counts before it are zero, so only the
  // characters can be at fault.
  put32(set, 9);
  set.insert(set.end(), 8, 'c');  // one character short
  Bytes shortConn(20, ' ');
  const Case cases[] = {
      {"records beyond their descriptor", 0x83, recordsPastTheEnd, 0, Decoded::protocolError},
      {"selectors beyond the request", 0x89, inq, 0, Decoded::protocolError},
      {"characters beyond the request", 0x88, set, 0, Decoded::protocolError},
      {"a short CONN is read as far as it goes", 0x81, shortConn, 0, Decoded::ok},
      {"a close without its options", 0x84, {}, 0, Decoded::protocolError},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty result, so nothing decoded for the previous one can influence
    // it.
    call_ = ClientRequest{};
    EXPECT_EQ(decode(request(c.type, c.params, c.callLength)), c.expected) << c.name;
  }
}

TEST_F(ClientRequestReading, ShortConnectKeepsWhatCameAndZerosTheRest) {
  Bytes name(20, 'Q');
  ASSERT_EQ(decode(request(0x81, name)), Decoded::ok);
  EXPECT_EQ(call_.connLength, 20u);
  EXPECT_EQ(call_.conn[19], 'Q');
  // Index 19 is the last byte that came and 20 the first that did not, so the pair pins the exact
  // boundary.
  EXPECT_EQ(call_.conn[20], 0);
  EXPECT_EQ(call_.conn[kConnFlagsAt], 0);
}

TEST_F(ClientRequestReading, RequestLongerThanItsCallLengthIsRefused) {
  Bytes r = request(0x82, Bytes(8, 0));
  // The request really has 44 + 8 = 52 bytes; declaring 44 leaves eight bytes outside the call.
  store_be32(r.data() + 28, 44);
  EXPECT_EQ(decode(r), Decoded::protocolError);
}

}  // namespace
}  // namespace xk::server
