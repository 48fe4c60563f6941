// Code-page conversion with the generated tables: single-byte and mixed double-byte cases in
// both directions, padding and truncation, UTF-8 and UCS-2 without tables, damaged tables, and
// a million random inputs per converter.
#include "code_conversion.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conversion_fixture.h"
#include "return_codes.h"
#include "xk_config.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Tests that need missing or damaged tables cover this directory with an empty file system and may
// then write their own files into it.
const std::string kTables = XK_LIB_DIR "/iconv";

class Conversion : public ConversionStarted {
 protected:
  struct Result {
    xecReturnCode rc;
    Bytes out;
  };
  // The output gets 8 bytes of 0xEE behind `room`, and all of them must be intact afterwards.
  // `length` goes in as the room and comes back as the number of bytes written, to which the
  // result is cut. For an empty input the data pointer may be null, with a length of 0.
  static Result convert(uint32_t from, uint32_t to, const Bytes& in, uint32_t room, uint32_t options = 0) {
    Bytes out(room + 8, 0xEE);
    uint32_t length = room;
    xecReturnCode rc = xcsConvertString(from, to, reinterpret_cast<const char*>(in.data()),
                                        uint32_t(in.size()), reinterpret_cast<char*>(out.data()),
                                        &length, options);
    for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(0xEE, out[i]) << "written past the buffer";
    out.resize(length);
    return {rc, out};
  }
  // Replaces the installation's table directory, for this test only, by an empty one.
  static void emptyTableDirectory() {
    // The mount hides the installed tables without touching them. It needs the right to mount and
    // a mount namespace of the test's own, or other processes would lose their tables too.
    ASSERT_EQ(0, mount("xk-iconv", kTables.c_str(), "tmpfs", 0, "mode=0755"));
  }
};

// Bytes pass unchanged, so "\xE9" stands for the single byte E9 and not for a UTF-8 sequence.
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The pairs are chosen where code pages differ, not just for letters and digits: "[" becomes 4A in
// 500 but 63 in 273, and the accented letter that is E9 in 819 and 82 in 850 becomes 51 in both 37
// and 500.
TEST_F(Conversion, SingleByteCodePagesBothWays) {
  struct Case {
    uint32_t from, to;
    Bytes in, out;
  } cases[] = {
      {819, 37, ascii("AZaz09 \xE9"), {0xC1, 0xE9, 0x81, 0xA9, 0xF0, 0xF9, 0x40, 0x51}},
      {37, 819, {0xC1, 0xE9, 0x81, 0xA9, 0xF0, 0xF9, 0x40, 0x51}, ascii("AZaz09 \xE9")},
      {850, 500, {0x41, 0x82, 0x9A, 0x5B, 0x5D}, {0xC1, 0x51, 0xFC, 0x4A, 0x5A}},
      {500, 850, {0xC1, 0x51, 0xFC, 0x4A, 0x5A}, {0x41, 0x82, 0x9A, 0x5B, 0x5D}},
      {1252, 273, ascii("[@]"), {0x63, 0xB5, 0xFC}},
  };
  for (const Case& c : cases) {
    Result r = convert(c.from, c.to, c.in, 32);
    EXPECT_EQ(0u, r.rc) << c.from << "->" << c.to;
    EXPECT_EQ(c.out, r.out) << c.from << "->" << c.to;
  }
}

TEST_F(Conversion, IdenticalSetsAreCopiedAndCutToTheBuffer) {
  Bytes ten = ascii("0123456789");
  // Six of ten bytes fit. They are delivered together with a warning, so a caller can still use
  // the part that was copied.
  Result r = convert(819, 819, ten, 6);
  EXPECT_EQ(xecX_W_INVALID_LEN, r.rc);
  EXPECT_EQ(ascii("012345"), r.out);
  // A target of 0 gives the same plain copy, and a buffer of exactly the input's size is enough.
  r = convert(819, 0, ten, 10);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ(ten, r.out);
}

TEST_F(Conversion, PaddingAndTruncationResults) {
  // Padding uses the blank of the target set: three letters and seven bytes of 40, not 20.
  Result r = convert(819, 37, ascii("ABC"), 10, xcsCONVERT_PAD);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ((Bytes{0xC1, 0xC2, 0xC3, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}), r.out);
  r = convert(819, 37, ascii("AB        "), 4, xcsCONVERT_PAD);
  EXPECT_EQ(0u, r.rc);  // only blanks were cut
  EXPECT_EQ((Bytes{0xC1, 0xC2, 0x40, 0x40}), r.out);
  // Padding also changes how a cut is judged. Losing blanks counts as success, losing letters
  // gives xecX_W_TRUNCATION_FAILED, and without the option the same cut gives xecX_W_INVALID_LEN.
  r = convert(819, 37, ascii("ABCDEFGH"), 4, xcsCONVERT_PAD);
  EXPECT_EQ(xecX_W_TRUNCATION_FAILED, r.rc);
  r = convert(819, 37, ascii("ABCDEFGH"), 4);
  EXPECT_EQ(xecX_W_INVALID_LEN, r.rc);
  EXPECT_EQ(4u, r.out.size());
  // UCS-2 blanks take two bytes each, so a buffer of 5 cannot be filled and is refused. With 6 the
  // letter is followed by two blanks, each stored low byte first as 20 00.
  r = convert(819, 1200, ascii("A"), 5, xcsCONVERT_PAD);
  EXPECT_EQ(xecX_E_TARGET_LEN_ERR, r.rc);
  r = convert(819, 1200, ascii("A"), 6, xcsCONVERT_PAD);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ((Bytes{0x41, 0, 0x20, 0, 0x20, 0}), r.out);
}

// Source and target are the same memory. A short and a longer text are tried, so the result may
// not depend on the size; each 'a' (61) must become 81.
TEST_F(Conversion, InPlaceConversionUsesItsOwnBuffer) {
  for (size_t size : {16u, 600u}) {
    std::string text(size, 'a');
    uint32_t length = uint32_t(size);
    ASSERT_EQ(0u, xcsConvertString(819, 37, text.data(), uint32_t(size), text.data(), &length, 0));
    EXPECT_EQ(std::string(size, '\x81'), text);
  }
}

TEST_F(Conversion, Utf8AndUcs2NeedNoTable) {
  emptyTableDirectory();
  // The last character shows the arithmetic: E3 81 82 carries the bits 3, 01 and 02, which give
  // 3000 + 40 + 02 = 3042, stored low byte first as 42 30.
  Bytes utf8 = {0x41, 0xC3, 0xA9, 0xE3, 0x81, 0x82};
  Bytes ucs2 = {0x41, 0x00, 0xE9, 0x00, 0x42, 0x30};
  Result r = convert(1208, 1200, utf8, 16);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ(ucs2, r.out);
  r = convert(1200, 1208, ucs2, 16);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ(utf8, r.out);
  // This pair does need a table, so its failure proves that the directory is really empty.
  EXPECT_EQ(xecX_E_CONV_NOT_SUP, convert(819, 1208, ascii("A"), 4).rc);
}

TEST_F(Conversion, Utf8AndUcs2StopAtABadCharacterOrAFullBuffer) {
  emptyTableDirectory();
  // A full buffer ends at a character boundary. With room for 5 bytes, two UCS-2 units take 4 and
  // the third would need 6, so one byte stays unused. In the other direction 1 + 2 bytes fit into
  // 4 and the three-byte character does not, which leaves 3.
  struct Case {
    uint32_t from, to;
    Bytes in;
    uint32_t room;
    xecReturnCode rc;
    Bytes out;  // checked when the conversion ends with a warning
  } cases[] = {
      {1208, 1200, {0x41, 0xC3, 0xA9, 0x98}, 16, xecX_E_DBCS_ERR, {}},  // stray byte behind two
      {1208, 1200, {0x41, 0xC3, 0xA9, 0xE3, 0x81}, 16, xecX_E_DBCS_ERR, {}},  // cut off at the end
      {1208, 1200, {0x41, 0xC3, 0xA9, 0xE3, 0x81, 0x82}, 5, xecX_W_INVALID_LEN,
       {0x41, 0x00, 0xE9, 0x00}},
      {1200, 1208, {0x41, 0x00, 0xE9, 0x00, 0x42, 0x30}, 4, xecX_W_INVALID_LEN,
       {0x41, 0xC3, 0xA9}},
      {1200, 1208, {0x41, 0x00, 0x42}, 16, xecX_E_DBCS_ERR, {}},  // half a unit at the end
  };
  for (const Case& c : cases) {
    Result r = convert(c.from, c.to, c.in, c.room);
    EXPECT_EQ(c.rc, r.rc) << c.from << " -> " << c.to << ", " << c.in.size() << " bytes";
    if (c.rc == xecX_W_INVALID_LEN) {
      EXPECT_EQ(c.out, r.out);
    }
  }
}

// The same input errors must be found when the target is a single-byte code page. The four-byte
// sequence is well-formed UTF-8, but its character lies above FFFF and does not fit into one
// 16-bit unit.
TEST_F(Conversion, BadUnicodeInputIsRefused) {
  struct Case {
    uint32_t from;
    Bytes in;
  } cases[] = {
      {1208, {0xF0, 0x9F, 0x98, 0x80}},  // longer than three bytes
      {1208, {0x41, 0x98}},              // stray continuation byte
      {1208, {0xE3, 0x81}},              // cut off
      {1200, {0x41, 0x00, 0x42}},        // half a unit
  };
  for (const Case& c : cases) EXPECT_EQ(xecX_E_DBCS_ERR, convert(c.from, 819, c.in, 16).rc);
}

TEST_F(Conversion, MixedDoubleByteWithShiftOutAndShiftIn) {
  // "A", HIRAGANA A, "B" in the host mixed set 939 and the PC mixed set 943, and in UCS-2.
  const Bytes host = {0xC1, 0x0E, 0x44, 0x81, 0x0F, 0xC2};
  const Bytes pc = {0x41, 0x82, 0xA0, 0x42};
  const Bytes ucs2 = {0x41, 0x00, 0x42, 0x30, 0x42, 0x00};
  struct Case {
    uint32_t from, to;
    Bytes in, out;
  } cases[] = {
      {939, 943, host, pc},   {943, 939, pc, host},   {939, 1200, host, ucs2},
      {1200, 939, ucs2, host}, {943, 1200, pc, ucs2}, {1200, 943, ucs2, pc},
      {939, 37, host, {0xC1, 0x3F, 0xC2}},            // double-byte characters become substitutes
      {939, 939, host, host},
  };
  for (const Case& c : cases) {
    // For 939 to 37 the six input bytes become three: both shift bytes vanish and the pair 44 81
    // turns into a single substitute 3F.
    Result r = convert(c.from, c.to, c.in, 32);
    EXPECT_EQ(0u, r.rc) << c.from << "->" << c.to;
    EXPECT_EQ(c.out, r.out) << c.from << "->" << c.to;
  }
}

TEST_F(Conversion, MixedHostErrorsAndRoomForTheClosingShiftIn) {
  EXPECT_EQ(xecX_E_DBCS_ERR, convert(939, 943, {0x0E, 0x44, 0x81}, 16).rc);        // no SI
  EXPECT_EQ(xecX_E_DBCS_ERR, convert(939, 943, {0xC1, 0x0E}, 16).rc);              // lone SO
  EXPECT_EQ(xecX_E_DBCS_ERR, convert(939, 943, {0x0E, 0x44, 0x0F}, 16).rc);        // half pair
  EXPECT_EQ(xecX_E_DBCS_ERR, convert(943, 939, {0x41, 0x82}, 16).rc);              // cut lead byte
  // One double-byte character needs 4 bytes in the host set: shift-out, the pair and shift-in.
  // With room for 3 nothing is written, not even the shift-out.
  Result r = convert(943, 939, {0x82, 0xA0}, 3);
  EXPECT_EQ(xecX_W_INVALID_LEN, r.rc);
  EXPECT_TRUE(r.out.empty());
  // Two characters need 1 + 2 + 2 + 1 = 6 bytes. With 5 the second pair would fit but its shift-in
  // would not, so the output stops after the first pair and is closed there.
  r = convert(943, 939, {0x82, 0xA0, 0x82, 0xA2}, 5);
  EXPECT_EQ(xecX_W_INVALID_LEN, r.rc);
  EXPECT_EQ((Bytes{0x0E, 0x44, 0x81, 0x0F}), r.out);
  // Exactly 4 bytes suffice, so the reserve for the shift-in must not be counted twice.
  r = convert(1200, 939, {0x42, 0x30}, 4);
  EXPECT_EQ(0u, r.rc);
  EXPECT_EQ((Bytes{0x0E, 0x44, 0x81, 0x0F}), r.out);
}

TEST_F(Conversion, UnknownCcsidsAndMissingTables) {
  // CCSIDs are checked before tables are looked for, and the code tells which side is unknown.
  EXPECT_EQ(xecX_E_FROM_CCSID, convert(4711, 819, ascii("A"), 4).rc);
  EXPECT_EQ(xecX_E_TO_CCSID, convert(819, 4711, ascii("A"), 4).rc);
  emptyTableDirectory();
  EXPECT_EQ(xecX_E_CONV_NOT_SUP, convert(819, 37, ascii("A"), 4).rc);
  // Through the defaults (EBCDIC 500, ASCII 850) there is no table either.
  EXPECT_EQ(xecX_E_DEFAULT_CONV_NOT_SUP, convert(819, 37, ascii("A"), 4, xcsCONVERT_USE_DEFAULTS).rc);
}

TEST_F(Conversion, ShortOrDamagedTablesAreNotSupported) {
  std::vector<std::string> saved;
  // The file names are the two CCSIDs in hexadecimal: 0333 is 819 and 04B0 is 1200. Both files
  // must be read before the mount hides them.
  for (const char* name : {"033304B0.tbl", "04B00333.tbl"}) {
    std::ifstream in(kTables + "/" + name, std::ios::binary);
    saved.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  emptyTableDirectory();
  std::ofstream(kTables + "/033304B0.tbl", std::ios::binary) << saved[0].substr(0, 511);
  std::string damaged = saved[1];
  damaged[0x30] = '\xFF';  // a page far beyond the end
  std::ofstream(kTables + "/04B00333.tbl", std::ios::binary) << damaged;
  // Damage is reported just like a missing table, so callers have one case to handle and no byte
  // is read past the end of the table.
  EXPECT_EQ(xecX_E_CONV_NOT_SUP, convert(819, 1200, ascii("A"), 4).rc);
  EXPECT_EQ(xecX_E_CONV_NOT_SUP, convert(1200, 819, {0x41, 0x00}, 4).rc);
}

TEST_F(Conversion, TablesLoadedByManyThreadsAtOnceConvertAlike) {
  std::vector<std::thread> threads;
  // The vector has its full size before the first thread starts, and each thread writes its own
  // element, so no lock is needed. The results are read after all threads have been joined.
  std::vector<Bytes> outs(8);
  for (size_t i = 0; i < outs.size(); ++i)
    threads.emplace_back([&outs, i] { outs[i] = convert(939, 1200, {0xC1, 0x0E, 0x44, 0x81, 0x0F}, 16).out; });
  for (auto& t : threads) t.join();
  for (const Bytes& o : outs) EXPECT_EQ((Bytes{0x41, 0x00, 0x42, 0x30}), o);
}

// Random inputs of random lengths and random rooms through each converter; the guard bytes
// of convert() and the sanitizers catch any access outside the buffers.
TEST_F(Conversion, AMillionRandomInputsPerConverterStayInsideTheBuffers) {
  // The first group converts between code pages, the second has UTF-8 or UCS-2 on at least one
  // side. Each group has eight pairs, so its million rounds give every pair 125000 inputs.
  const std::vector<std::pair<uint32_t, uint32_t>> table_pairs = {
      {939, 943}, {943, 939}, {939, 37}, {943, 850}, {819, 37}, {37, 819}, {850, 500}, {939, 819}};
  const std::vector<std::pair<uint32_t, uint32_t>> family_pairs = {
      {939, 1200}, {1200, 939}, {943, 1208}, {1208, 943}, {819, 1208}, {1208, 37},
      {1200, 1208}, {1208, 1200}};
  // A fixed seed makes a failing round come back in the next run.
  std::mt19937 rng(20240611);
  for (const auto* pairs : {&table_pairs, &family_pairs}) {
    for (size_t i = 0; i < 1000000; ++i) {
      auto [from, to] = (*pairs)[i % pairs->size()];
      // Lengths run from 0 to 23 and rooms from 0 to 39, so empty input, no room at all, tight
      // buffers and ample ones all occur.
      Bytes in(rng() % 24);
      for (uint8_t& b : in) b = uint8_t(rng());
      // A random byte is rarely a shift-out. Planting one in about a quarter of the non-empty
      // inputs drives the host sets into double-byte mode far more often, mostly without a proper
      // end.
      if (!in.empty() && rng() % 4 == 0) in[rng() % in.size()] = 0x0E;
      uint32_t room = rng() % 40;
      uint32_t options = rng() % 4;
      Result r = convert(from, to, in, room, options);
      ASSERT_LE(r.out.size(), room);
      // Random bytes may well be refused, so other errors and warnings are accepted; the general
      // failure code is not.
      ASSERT_NE(xecX_S_REQUEST_FAILED, r.rc);
    }
  }
}

}  // namespace
