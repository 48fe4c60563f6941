// Formatting a 100 MB trace file with the default template, against a plain read of the same
// file, measured in one run. The file is generated here and removed afterwards.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "trace_formatter.h"

namespace {

// 100 MiB, that is 104857600 bytes.
constexpr size_t kFileSize = 100u << 20;

// Appends the word low byte first whatever the host's byte order: 0x30D00000 becomes 00 00 D0 30.
void put_word(std::vector<uint8_t>& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// Entry and exit records of the common services and text and data records, as a traced
// program writes them.
std::vector<uint8_t> trace_bytes() {
  std::vector<uint8_t> out;
  // The loop tests the size before a round, so the last round can overshoot. A round adds 32 + 88
  // + 32 = 152 bytes, which fits the spare 256 and avoids a reallocation.
  out.reserve(kFileSize + 256);
  uint32_t seconds = 1700000000, micro = 0;
  const char text[] = "component:23 function:285 length:24 options:0 *pointer:0x7f94e8001b30";
  for (uint32_t n = 0; out.size() < kFileSize; ++n) {
    // The microseconds wrap below one million while the seconds stay fixed, so the time stamps
    // step back at each wrap.
    micro = (micro + 7) % 1000000;
    uint32_t function = n % 280;
    // The 24 counts the six words written after the two header words.
    put_word(out, 0x30D00000u | 0xE0000 | 24);  // entry
    put_word(out, 0x02000000u | 23u << 16 | function);
    for (uint32_t w : {seconds, micro, n, 4242u, 1u, n % 9}) put_word(out, w);
    uint32_t length = sizeof text - 1;
    // The 8 covers the seconds and microseconds: 69 characters of text give a length of 77. The
    // zero bytes that pad the text to 72 are not counted.
    put_word(out, 0x30E70000u | (length + 8));  // parameters text
    put_word(out, 0x1A000000u | 23u << 16 | function);
    put_word(out, seconds);
    put_word(out, micro);
    out.insert(out.end(), text, text + length);
    while (out.size() % 4 != 0) out.push_back(0);
    put_word(out, 0x30D00000u | 0xE0000 | 24);  // exit
    put_word(out, 0x05000000u | 23u << 16 | function);
    for (uint32_t w : {seconds, micro, 0u, 4242u, 1u, n % 9}) put_word(out, w);
  }
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::ifstream in(DEFAULT_TEMPLATE);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  xk::tfmt::TemplateSet templates = xk::tfmt::readTemplate(text);
  // A template file that cannot be opened leaves the text empty, so this test covers that case
  // too.
  if (text.empty() || !templates.errors.empty()) {
    fprintf(stderr, "%s: the default template cannot be used\n", DEFAULT_TEMPLATE);
    return 1;
  }
  char path[] = "/tmp/trace_format_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 1;
  std::vector<uint8_t> bytes = trace_bytes();
  // write may store fewer bytes than asked, so a short count is treated as a failure.
  bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  if (!written) {
    unlink(path);
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  int rfd = open(path, O_RDONLY);
  std::vector<char> buffer(1 << 20);
  size_t total = 0;
  // Both the end of the file (0) and a read error (-1) end the loop.
  for (ssize_t n; (n = read(rfd, buffer.data(), buffer.size())) > 0;) total += size_t(n);
  close(rfd);
  double plain = seconds_since(start);

  start = std::chrono::steady_clock::now();
  FILE* trace = fopen(path, "rb");
  // The output is thrown away so that the figure holds the formatting and not the storing of its
  // result.
  FILE* sinkFile = fopen("/dev/null", "w");
  setvbuf(trace, nullptr, _IOFBF, 1 << 20);
  setvbuf(sinkFile, nullptr, _IOFBF, 1 << 20);
  xk::tfmt::formatTrace(trace, sinkFile, templates, {});
  // Both streams are closed before the clock is read, so the last flush of the output is counted.
  fclose(trace);
  fclose(sinkFile);
  double formatted = seconds_since(start);
  unlink(path);

  printf("trace file: %zu bytes\n", total);
  printf("plain read:        %8.3f s\n", plain);
  printf("format (default):  %8.3f s\n", formatted);
  printf("ratio format/read: %8.1f\n", plain > 0 ? formatted / plain : 0.0);
  return 0;
}
