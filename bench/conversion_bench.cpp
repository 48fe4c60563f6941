// Code-page conversion of 1 MiB through xcsConvertString against iconv(3) on the same bytes,
// for every pair of the single-byte code pages and for UTF-8 and UCS-2 both ways: rounds of
// each, interleaved, their medians, and a check that both wrote the same bytes. The input holds
// only characters that both converters map, so that their outputs can be compared.
//   tools/test-env build/stage /opt/gzr /var/gzr build/bench/conversion_bench
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "bench_services.h"
#include "code_conversion.h"

namespace {

constexpr size_t kInput = 1 << 20;
constexpr int kRounds = 5;

struct Page {
  uint32_t ccsid;
  const char* iconvName;
};

constexpr Page kSingleBytePages[] = {{37, "CP037"},   {273, "CP273"},   {500, "CP500"},
                                     {1047, "CP1047"}, {437, "CP437"},   {850, "CP850"},
                                     {1252, "CP1252"}, {819, "ISO8859-1"}};
constexpr Page kUcs2{1200, "UCS-2LE"}, kUtf8{1208, "UTF-8"};

using Bytes = std::vector<uint8_t>;

// Converts with iconv; empty when it refuses.
Bytes viaIconv(iconv_t cd, const Bytes& in, size_t room) {
  Bytes out(room);
  char* ip = reinterpret_cast<char*>(const_cast<uint8_t*>(in.data()));
  char* op = reinterpret_cast<char*>(out.data());
  size_t il = in.size(), ol = room;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return {};
  out.resize(room - ol);
  return out;
}

Bytes viaServices(uint32_t from, uint32_t to, const Bytes& in, size_t room) {
  Bytes out(room);
  uint32_t length = uint32_t(room);
  if (xcsConvertString(from, to, reinterpret_cast<const char*>(in.data()), uint32_t(in.size()),
                       reinterpret_cast<char*>(out.data()), &length, 0) != 0)
    return {};
  out.resize(length);
  return out;
}

constexpr uint32_t kIsoPage = 819;
constexpr uint8_t kHostNewline = 0x15;

bool hostPage(uint32_t ccsid) { return ccsid == 37 || ccsid == 273 || ccsid == 500 || ccsid == 1047; }

// 1 MiB of the single-byte characters that iconv converts from one page to the other. The host
// new-line is left out into ISO: there it becomes a line feed, by design, where iconv keeps it.
Bytes singleByteInput(const Page& from, const Page& to) {
  iconv_t cd = iconv_open(to.iconvName, from.iconvName);
  Bytes usable;
  for (unsigned b = 0; b < 256; ++b) {
    if (hostPage(from.ccsid) && to.ccsid == kIsoPage && b == kHostNewline) continue;
    Bytes one{uint8_t(b)};
    if (viaIconv(cd, one, 4).size() == 1) usable.push_back(uint8_t(b));
  }
  iconv_close(cd);
  Bytes in(kInput);
  for (size_t i = 0; i < kInput; ++i) in[i] = usable[(i * 7 + i / 256) % usable.size()];
  return in;
}

// 1 MiB of UCS-2 text: mostly Latin letters, some accented and some from further up the
// basic plane (no surrogates).
Bytes ucs2Input() {
  Bytes in;
  for (size_t i = 0; in.size() < kInput; ++i) {
    uint16_t c = i % 10 == 9 ? uint16_t(0x4E00 + i % 512) : i % 10 == 8 ? uint16_t(0xE0 + i % 32)
                                                                        : uint16_t('a' + i % 26);
    in.push_back(uint8_t(c));
    in.push_back(uint8_t(c >> 8));
  }
  return in;
}

template <class F>
double secondsOf(F f) {
  auto start = bench::Clock::now();
  f();
  return bench::secondsSince(start);
}

struct Outcome {
  double ours, theirs;
  bool same;
};

Outcome measure(const Page& from, const Page& to, const Bytes& in, size_t room) {
  iconv_t cd = iconv_open(to.iconvName, from.iconvName);
  Bytes expected = viaIconv(cd, in, room);
  Outcome o{0, 0, !expected.empty() && viaServices(from.ccsid, to.ccsid, in, room) == expected};
  std::vector<double> ours, theirs;
  for (int i = 0; i < kRounds; ++i) {
    ours.push_back(secondsOf([&] { viaServices(from.ccsid, to.ccsid, in, room); }));
    theirs.push_back(secondsOf([&] { viaIconv(cd, in, room); }));
  }
  iconv_close(cd);
  o.ours = bench::median(ours);
  o.theirs = bench::median(theirs);
  return o;
}

}  // namespace

int main() {
  if (!bench::startServices()) return 1;
  std::printf("%-22s %10s %10s %7s  %s\n", "pair (1 MiB)", "ours ms", "iconv ms", "ratio",
              "output");
  double worst = 0;
  bool allSame = true;
  auto report = [&](const Page& from, const Page& to, const Outcome& o) {
    std::string name = std::to_string(from.ccsid) + " -> " + std::to_string(to.ccsid);
    double ratio = o.ours / o.theirs;
    worst = std::max(worst, ratio);
    allSame = allSame && o.same;
    std::printf("%-22s %10.3f %10.3f %7.2f  %s\n", name.c_str(), o.ours * 1e3, o.theirs * 1e3,
                ratio, o.same ? "identical" : "DIFFERENT");
  };
  for (const Page& from : kSingleBytePages) {
    for (const Page& to : kSingleBytePages) {
      if (from.ccsid == to.ccsid) continue;
      report(from, to, measure(from, to, singleByteInput(from, to), kInput));
    }
  }
  Bytes ucs2 = ucs2Input();
  iconv_t cd = iconv_open(kUtf8.iconvName, kUcs2.iconvName);
  Bytes utf8 = viaIconv(cd, ucs2, 3 * kInput);
  iconv_close(cd);
  report(kUcs2, kUtf8, measure(kUcs2, kUtf8, ucs2, 3 * kInput));
  report(kUtf8, kUcs2, measure(kUtf8, kUcs2, utf8, 2 * utf8.size()));
  std::printf("outputs: %s\n", allSame ? "all identical" : "SOME DIFFER");
  std::printf("ratio services / iconv time, worst pair: %.2f (goal <= 1, %s)\n", worst,
              allSame ? "outputs identical" : "OUTPUTS DIFFER");
  xcsTerminate(xcsIC_MINI_SUBPOOL, xcsIC_END_MINI);
  return allSame ? 0 : 1;
}
