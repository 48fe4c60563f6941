// The class library's message buffer against plain copies of the same bytes, measured in one
// run: small writes into an automatic message, and a dead-letter header added to and taken
// off messages of 1 KiB and 1 MiB.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fjob.h"
#include "xk_config.h"

namespace {

template <class F>
double seconds(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

volatile size_t sink = 0;

void smallWrites() {
  constexpr int kWrites = 1000000;
  const char piece[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  double library = seconds([&] {
    FjoMessage m;
    for (int i = 0; i < kWrites; ++i) m.write(sizeof piece, piece);
    sink = m.messageLength();
  });
  double baseline = seconds([&] {
    std::vector<char> v;
    for (int i = 0; i < kWrites; ++i) v.insert(v.end(), piece, piece + sizeof piece);
    sink = v.size();
  });
  std::printf("10^6 writes of 8 bytes:   %8.3f ms, copies %8.3f ms, ratio %6.1f\n",
              library * 1e3, baseline * 1e3, library / baseline);
}

void deadLetterRoundTrip(size_t size, int rounds) {
  std::string data(size, 'd');
  FjoMessage m;
  m.write(unsigned(size), data.data());
  m.setFormat("XKSTR");
  double library = seconds([&] {
    for (int i = 0; i < rounds; ++i) {
      FjoDeadLetterHeader on, off;
      m.writeItem(on);
      m.setDataOffset(0);
      m.readItem(off);
      // The message now describes the data again; drop the header for the next round.
      std::memmove(const_cast<char*>(m.bufferPointer()), m.dataPointer(), m.dataLength());
      m.setMessageLength(unsigned(size));
      m.setDataOffset(0);
    }
  });
  double baseline = seconds([&] {
    std::vector<char> buffer(size + 172);
    for (int i = 0; i < rounds; ++i) {
      std::memcpy(buffer.data() + 172, data.data(), size);  // the data behind a header
      std::memcpy(data.data(), buffer.data() + 172, size);  // and back out
      sink = sink + static_cast<unsigned char>(data[i % size]);
    }
  });
  std::printf("DLH on and off %7zu B:  %8.3f us, copies %8.3f us, ratio %6.1f\n", size,
              library / rounds * 1e6, baseline / rounds * 1e6, library / baseline);
}

}  // namespace

int main() {
  // The services the library starts need their key file; the benchmark runs with the data
  // root of this machine or of the test launcher.
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0770);
  smallWrites();
  deadLetterRoundTrip(1024, 20000);
  deadLetterRoundTrip(1 << 20, 200);
  return 0;
}
