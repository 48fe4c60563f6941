// Round trips of the queuing records between the application's form and the wire form, for
// every version, with record pointers, with offsets and with neither.
#include "xki_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "channel_def_codec.h"
#include "xki_layouts.h"

namespace xk {
namespace {

// Drives the record maps through encodeRecord and decodeRecord and compares bytes. One
// parameterized suite runs every version in kCases through a length check, a round trip and a
// one-byte-short refusal; the single tests after it pin down pointers, offsets, byte order,
// defaults and record lengths. Buffers are filled beforehand with a value the codec would not
// leave there, such as this one, so that a write past a version's length or a slot left unwritten
// becomes visible.
constexpr uint8_t kUntouched = 0xA5;

// Fills every byte of a record with a pattern that differs per offset, so that a field moved
// to the wrong place shows.
template <typename T>
void pattern(T& record) {
  auto* p = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = uint8_t(i * 7 + 1);
}

// One version of one record. The lengths are spelled out here rather than taken from the map, so
// the suite checks the map against independent numbers.
struct RecordCase {
  const char* name;
  const RecordMap* map;
  int32_t version;
  size_t appLength;
  size_t wireLength;
  size_t versionOffset;  // of the version word in both forms
};

// Where the lengths differ, the pointers account for it: an XKOD version 2 has two pointers of 8
// bytes in the application form but two slots of 4 bytes on the wire, hence 208 against 200. These
// numbers assume a 64-bit build. A new version of a record needs a row here to be covered by the
// suite.
const RecordCase kCases[] = {
    {"XKMD v1", &kXkmdMap, 1, 324, 324, 4},      {"XKMD v2", &kXkmdMap, 2, 364, 364, 4},
    {"XKOD v1", &kXkodMap, 1, 168, 168, 4},      {"XKOD v2", &kXkodMap, 2, 208, 200, 4},
    {"XKOD v3", &kXkodMap, 3, 248, 240, 4},      {"XKGMO v1", &kXkgmoMap, 1, 72, 72, 4},
    {"XKGMO v2", &kXkgmoMap, 2, 80, 80, 4},      {"XKGMO v3", &kXkgmoMap, 3, 100, 100, 4},
    {"XKPMO v1", &kXkpmoMap, 1, 128, 128, 4},    {"XKPMO v2", &kXkpmoMap, 2, 160, 152, 4},
    {"XKCNO v0", &kXkcnoMap, 0, 12, 12, 4},      {"XKCNO v1", &kXkcnoMap, 1, 12, 12, 4},
    {"XKCNO v2", &kXkcnoMap, 2, 24, 20, 4},
    {"XKCD v1", &kXkcdMap, 1, XKCD_LENGTH_1, 984, 20},
    {"XKCD v2", &kXkcdMap, 2, XKCD_LENGTH_2, 1312, 20},
    {"XKCD v3", &kXkcdMap, 3, XKCD_LENGTH_3, 1480, 20},
    {"XKCD v4", &kXkcdMap, 4, XKCD_LENGTH_4, 1540, 20},
    {"XKCD v5", &kXkcdMap, 5, XKCD_LENGTH_5, 1552, 20},
    {"XKCD v6", &kXkcdMap, 6, XKCD_LENGTH_6, 1648, 20},
};

// GoogleTest finds this by argument lookup and prints the name of a failing case instead of its
// raw bytes.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class RecordVersions : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordVersions, LengthsAreThoseOfTheVersion) {
  const RecordCase& c = GetParam();
  const VersionLength* v = findVersion(*c.map, c.version);
  // An assertion that ends the test, since the next lines dereference the result.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->app, c.appLength);
  EXPECT_EQ(v->wire, c.wireLength);
}

// The application record lives in storage of exactly its version's length (a read past it is
// caught by the address sanitizer), and the wire buffer is longer than the version: the bytes
// after the version's length stay untouched.
TEST_P(RecordVersions, RoundTripTouchesNothingPastTheVersion) {
  const RecordCase& c = GetParam();
  std::vector<uint8_t> original(c.appLength);
  // Steps of 7 give neighbouring bytes different values and repeat only after 256 bytes: byte 0 is
  // 1, byte 1 is 8, byte 37 is 260 cut to 4. A field moved by a few bytes therefore no longer
  // matches.
  for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 7 + 1);
  // The pattern would leave a meaningless number in the version word, so the real version is
  // written over it.
  std::memcpy(original.data() + c.versionOffset, &c.version, 4);
  auto app = std::make_unique<uint8_t[]>(c.appLength);
  std::memcpy(app.get(), original.data(), c.appLength);

  std::vector<uint8_t> wire(c.wireLength + 16, kUntouched);
  // The room offered is 16 bytes more than needed, so the result must be the version's length and
  // not the size of the buffer.
  ASSERT_EQ(encodeRecord(*c.map, app.get(), c.version, Order::little, wire.data(), wire.size()),
            c.wireLength);
  for (size_t i = c.wireLength; i < wire.size(); ++i) EXPECT_EQ(wire[i], kUntouched) << i;

  auto back = std::make_unique<uint8_t[]>(c.appLength);
  std::memcpy(back.get(), original.data(), c.appLength);
  // Everything after the version word is zeroed, so a later match there shows that decoding wrote
  // the byte. What comes before keeps its original value.
  std::memset(back.get() + c.versionOffset + 4, 0, c.appLength - c.versionOffset - 4);
  // Pointers are not on the wire: the caller's stay as they were.
  ASSERT_TRUE(decodeRecord(*c.map, wire.data(), c.wireLength, c.version, Order::little,
                           back.get()));
  for (size_t i = 0; i < c.map->fieldCount; ++i) {
    const FieldMap& f = c.map->fields[i];
    // A map describes the record up to its newest version. Fields that start beyond this version's
    // length have no storage in back and must be skipped.
    if (f.kind != FieldKind::pointer || f.app >= c.appLength) continue;
    // The zeroing above also wiped the pointers, which decoding does not bring back, so they are
    // restored before the comparison.
    std::memcpy(back.get() + f.app, original.data() + f.app, sizeof(void*));
  }
  // Alignment padding of the application form is not carried either.
  std::vector<bool> carried(c.appLength, false);
  for (size_t i = 0; i < c.map->fieldCount; ++i) {
    const FieldMap& f = c.map->fields[i];
    // The application form holds a full native pointer, so the map's width, which serves the other
    // fields, is not used for it.
    size_t width = f.kind == FieldKind::pointer ? sizeof(void*) : f.width;
    for (size_t b = f.app; b < f.app + width && b < c.appLength; ++b) carried[b] = true;
  }
  for (size_t i = 0; i < c.appLength; ++i) {
    if (!carried[i]) continue;
    EXPECT_EQ(back[i], original[i]) << c.name << " byte " << i;
  }
}

// One byte too few is enough for refusal: encoding reports it as length 0, decoding as false.
TEST_P(RecordVersions, ShortInputOrRoomIsRefused) {
  const RecordCase& c = GetParam();
  std::vector<uint8_t> app(c.appLength, 0), wire(c.wireLength, 0);
  EXPECT_EQ(encodeRecord(*c.map, app.data(), c.version, Order::little, wire.data(),
                         c.wireLength - 1), 0u);
  EXPECT_FALSE(decodeRecord(*c.map, wire.data(), c.wireLength - 1, c.version, Order::little,
                            app.data()));
}

INSTANTIATE_TEST_SUITE_P(AllVersions, RecordVersions, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so "XKMD v1" becomes "XKMD_v1".
                           for (char& ch : n) {
                             if (ch == ' ') ch = '_';
                           }
                           return n;
                         });

TEST(RecordCodec, UnknownVersionsAreRefused) {
  // 400 bytes exceed the longest of these records, 364, so a refusal can only come from the
  // version and not from lack of room.
  uint8_t app[400] = {}, wire[400] = {};
  // The versions lie just outside each record's range. XKCNO starts at version 0, so its lower
  // neighbour is -1.
  for (auto [map, version] : {std::pair{&kXkmdMap, 0}, {&kXkmdMap, 3}, {&kXkodMap, 0},
                              {&kXkodMap, 4}, {&kXkgmoMap, 4}, {&kXkpmoMap, 3},
                              {&kXkcnoMap, -1}, {&kXkcnoMap, 3}}) {
    EXPECT_EQ(findVersion(*map, version), nullptr);
    EXPECT_EQ(encodeRecord(*map, app, version, Order::little, wire, sizeof wire), 0u);
    EXPECT_FALSE(decodeRecord(*map, wire, sizeof wire, version, Order::little, app));
  }
}

TEST(RecordCodec, ObjectDescriptorWithPointersTravelsWithZeroSlots) {
  XKOR objects[2];
  XKRR responses[2];
  XKOD od = XKOD_DEFAULT;
  od.Version = XKOD_VERSION_2;
  od.RecsPresent = 2;
  od.ObjectRecPtr = objects;
  od.ResponseRecPtr = responses;
  wire::Xkod w;
  // Filled with ones so that a zero in a pointer slot proves the encoder wrote it.
  std::memset(&w, 0xFF, sizeof w);
  // The wire structure has room for version 3, but the version passed in decides how much is
  // written.
  ASSERT_EQ(encodeRecord(kXkodMap, &od, 2, Order::little, &w, sizeof w), 200u);
  EXPECT_EQ(w.ObjectRecPtr, 0u);
  EXPECT_EQ(w.ResponseRecPtr, 0u);
  EXPECT_EQ(w.RecsPresent, 2);
  EXPECT_EQ(std::memcmp(w.DynamicQName, "VDX.*\0\0", 7), 0);
  // Past version 2's 200 bytes nothing is written.
  EXPECT_EQ(w.AlternateSecurityId[0], 0xFF);

  // The copy already holds the caller's pointers and loses only its count. Decoding must bring the
  // count back from the wire and leave the pointers standing.
  XKOD back = od;
  back.RecsPresent = 0;
  ASSERT_TRUE(decodeRecord(kXkodMap, &w, 200, 2, Order::little, &back));
  EXPECT_EQ(back.ObjectRecPtr, objects);
  EXPECT_EQ(back.ResponseRecPtr, responses);
  EXPECT_EQ(back.RecsPresent, 2);
}

TEST(RecordCodec, OffsetsTravelAsTheyAre) {
  XKPMO pmo = XKPMO_DEFAULT;
  pmo.version = XKPMO_VERSION_2;
  pmo.recsPresent = 3;
  pmo.putMsgRecordFields = XKPMRF_MSG_ID | XKPMRF_FEEDBACK;
  // Offsets as an application would lay them out: records right after the 160-byte structure, then
  // three of 24 + 4 = 28 bytes each, so the responses start at 160 + 84 = 244. The codec does not
  // adjust them to the shorter wire form of 152 bytes.
  pmo.putMsgRecOffset = 160;
  pmo.responseRecOffset = 244;
  wire::Xkpmo w;
  ASSERT_EQ(encodeRecord(kXkpmoMap, &pmo, 2, Order::little, &w, sizeof w), 152u);
  EXPECT_EQ(w.timeout, -1);
  EXPECT_EQ(w.putMsgRecOffset, 160);
  EXPECT_EQ(w.responseRecOffset, 244);
  EXPECT_EQ(w.putMsgRecPtr, 0u);
  EXPECT_EQ(w.responseRecPtr, 0u);
}

TEST(RecordCodec, ConnectOptionsWithAChannelDefinitionPointer) {
  XKCNO cno = XKCNO_DEFAULT;
  cno.version = XKCNO_VERSION_2;
  cno.options = 0x100;
  // Any pointer that is not null will do, as the test only checks that its value stays off the
  // wire.
  cno.clientConnPtr = reinterpret_cast<struct XKCD*>(&cno);
  uint8_t w[24];
  std::memset(w, 0xEE, sizeof w);
  ASSERT_EQ(encodeRecord(kXkcnoMap, &cno, 2, Order::little, w, sizeof w), 20u);
  // The options value 0x100 appears as 0, 1, 0, 0 in little-endian order; the last eight bytes are
  // the offset and the zero pointer slot.
  const uint8_t expected[20] = {'C', 'N', 'O', ' ', 2, 0, 0, 0, 0, 1, 0, 0,
                                0,   0,   0,   0,   0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(w, expected, 20), 0);
  EXPECT_EQ(w[20], 0xEE);
}

TEST(RecordCodec, ConnectOptionsBeforeVersion2CarryOnlyTheOptions) {
  XKCNO cno = XKCNO_DEFAULT;
  cno.version = XKCNO_VERSION_1;
  // Set although version 1 does not carry it: the encoder must stop after 12 bytes and leave byte
  // 12 as it was.
  cno.clientConnOffset = 99;
  uint8_t w[20];
  std::memset(w, 0xEE, sizeof w);
  ASSERT_EQ(encodeRecord(kXkcnoMap, &cno, 1, Order::little, w, sizeof w), 12u);
  EXPECT_EQ(w[12], 0xEE);
}

TEST(RecordCodec, BigEndianWireSwapsIntegersOnly) {
  XKMD md = XKMD_DEFAULT;
  std::memcpy(md.format, "XKSTR   ", 8);
  uint8_t w[XKMD_WIRE_LENGTH_1];
  ASSERT_EQ(encodeRecord(kXkmdMap, &md, 1, Order::big, w, sizeof w), 324u);
  // Integers at offsets 4, 12 and 24 are turned round, while the format name at 32 is text and
  // keeps its byte order.
  EXPECT_EQ(load_be32(w + 4), 1u);
  EXPECT_EQ(load_be32(w + 12), 8u);
  EXPECT_EQ(load_be32(w + 24), 546u);
  EXPECT_EQ(std::memcmp(w + 32, "XKSTR   ", 8), 0);
  XKMD back = XKMD_DEFAULT;
  // The default already holds 546, so it is cleared to make sure the value checked below was
  // decoded.
  back.encoding = 0;
  ASSERT_TRUE(decodeRecord(kXkmdMap, w, sizeof w, 1, Order::big, &back));
  EXPECT_EQ(back.encoding, 546);
  EXPECT_EQ(back.priority, -1);
}

TEST(RecordDefaults, AreThoseOfTheInterface) {
  XKMD md = XKMD_DEFAULT;
  EXPECT_EQ(std::memcmp(md.eyeCatcher, XKMD_STRUC_ID, 4), 0);
  EXPECT_EQ(md.version, 1);
  EXPECT_EQ(md.messageType, 8);
  EXPECT_EQ(md.expiry, -1);
  EXPECT_EQ(md.encoding, 546);
  EXPECT_EQ(std::memcmp(md.format, "        ", 8), 0);
  EXPECT_EQ(md.priority, -1);
  EXPECT_EQ(md.persistence, 2);
  EXPECT_EQ(md.messageSequenceNumber, 1);
  EXPECT_EQ(md.originalLength, -1);
  EXPECT_EQ(md.replyToQueueName[0], 0);

  XKOD od = XKOD_DEFAULT;
  EXPECT_EQ(std::memcmp(od.EyeCatcher, XKOD_STRUC_ID, 4), 0);
  EXPECT_EQ(od.ObjectType, 1);
  // Six bytes take in the NUL after the pattern; unlike the format name, this field is not blank
  // padded.
  EXPECT_EQ(std::memcmp(od.DynamicQName, "VDX.*", 6), 0);  // zero filled after the pattern
  EXPECT_EQ(od.ObjectRecPtr, nullptr);

  XKGMO gmo = XKGMO_DEFAULT;
  EXPECT_EQ(std::memcmp(gmo.eyeCatcher, XKGMO_STRUC_ID, 4), 0);
  EXPECT_EQ(gmo.version, 1);
  EXPECT_EQ(gmo.options, 0);

  XKPMO pmo = XKPMO_DEFAULT;
  EXPECT_EQ(std::memcmp(pmo.eyeCatcher, XKPMO_STRUC_ID, 4), 0);
  EXPECT_EQ(pmo.timeout, -1);
  EXPECT_EQ(pmo.recsPresent, 0);

  XKCNO cno = XKCNO_DEFAULT;
  EXPECT_EQ(std::memcmp(cno.eyeCatcher, XKCNO_STRUC_ID, 4), 0);
  EXPECT_EQ(cno.clientConnPtr, nullptr);
}

TEST(PutMessageRecords, LengthFollowsTheFieldBits) {
  EXPECT_EQ(putMsgRecordLength(XKPMRF_NONE), 0u);
  EXPECT_EQ(putMsgRecordLength(XKPMRF_FEEDBACK), 4u);
  // The message identifier takes 24 bytes and the accounting token 32, which makes 56. The fields
  // set add up, with no padding between them.
  EXPECT_EQ(putMsgRecordLength(XKPMRF_MSG_ID | XKPMRF_ACCOUNTING_TOKEN), 56u);
  EXPECT_EQ(putMsgRecordLength(0x1F), size_t(XKPMR_MAX_LENGTH));
}

}  // namespace
}  // namespace xk
