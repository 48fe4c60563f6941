// The dump engine's area dump: a stretch of the cache as hex digits and characters, on the
// screen or to a file, or a record found there formatted. Every question ends with an empty
// answer (or the end of input), and no query is held while one is asked.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cache_internal.h"
#include "repository_dump_internal.h"

namespace xk::cache::dump {
namespace {

constexpr uint32_t kDefaultLength = 200;
constexpr uint32_t kScreenLimit = 3000;
constexpr uint32_t kBytesPerLine = 20;
constexpr size_t kCharacterColumn = 56;

// A number in the given base, the whole answer but blanks around it; false when it is none.
bool parseNumber(const std::string& s, int base, long long* value) {
  const char* p = s.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(p, &end, base);
  if (end == p || errno != 0) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  *value = v;
  return true;
}

// One line of the dump: offset, five groups of four bytes, the bytes as characters.
std::string hexLine(const uint8_t* bytes, uint32_t offset, uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%.8X:", unsigned(offset));
  std::string s = text;
  for (uint32_t i = 0; i < kBytesPerLine; ++i) {
    if (i % 4 == 0) s += ' ';
    if (i < n) {
      std::snprintf(text, sizeof text, "%02X", bytes[i]);
      s += text;
    } else {
      s += "  ";
    }
  }
  s.resize(kCharacterColumn, ' ');
  for (uint32_t i = 0; i < n; ++i) s += std::isprint(bytes[i]) ? char(bytes[i]) : '.';
  return s;
}

class AreaDump {
 public:
  AreaDump(RFDB* b, Printer& p) : b_(b), h_(*static_cast<CacheHandle*>(b->cache)), p_(p) {}

  xecReturnCode run() {
    if (!offset()) return 0;
    uint32_t rest = cacheSize(h_) - offset_;
    uint32_t byDefault = offset_ == 0 ? rest : std::min(kDefaultLength, rest);
    if (offset_ != 0 && record(&byDefault)) return 0;
    // Clamped, the default always fits: taking it ends the question.
    length(std::min(byDefault, rest));
    write();
    return 0;
  }

 private:
  // Asks until the answer is a number; no answer gives the fallback, or false without one.
  bool askNumber(const char* question, int base, const long long* fallback, long long* v) {
    for (;;) {
      std::string answer = p_.ask(question);
      if (answer.empty() && fallback == nullptr) return false;
      if (answer.empty()) {
        *v = *fallback;
        return true;
      }
      if (parseNumber(answer, base, v)) return true;
    }
  }

  // The offset of the block, or asked for until it lies in the cache.
  bool offset() {
    long long v = int32_t(b_->areaOffset);
    for (;;) {
      const char* problem = v < 0                  ? "Offset can not be negative"
                            : v >= cacheSize(h_)   ? "Offset is beyond the end of cache"
                                                   : nullptr;
      if (problem == nullptr) break;
      p_.line("%s", problem);
      if (!askNumber("Enter hex offset ", 16, nullptr, &v)) return false;
    }
    offset_ = uint32_t(v);
    return true;
  }

  bool eyeAt(uint64_t at, const char* eye) {
    return fits(h_, at, 4) && std::memcmp(base(h_) + at, eye, 4) == 0;
  }

  // A record at the offset (or its object header there) is offered formatted; declined, its
  // length word becomes the default length. True when it was dumped formatted.
  bool record(uint32_t* byDefault) {
    if (offset_ % 4 != 0) return false;  // records lie on word boundaries
    struct Kind {
      const char* eye;
      uint32_t headerLength;
      const char* question;
    } kinds[] = {{"WDR ", sizeof(ClqmgrHeader), "Cluster Queue Manager. Formatted output ? (y/n)"},
                 {"WQR ", sizeof(ClqHeader), "Cluster Queue. Formatted output ? (y/n)"},
                 {"RFSB", 0, "Subscription. Formatted output ? (y/n)"}};
    for (const Kind& k : kinds) {
      uint64_t at = offset_;
      if (!eyeAt(at, k.eye)) {
        at += k.headerLength;
        if (k.headerLength == 0 || !eyeAt(at, k.eye)) continue;
      }
      std::string answer = p_.ask(k.question);
      if (answer == "y" || answer == "Y") {
        Dumper(b_, p_).any(base(h_) + at);
        return true;
      }
      *byDefault = wordAt(h_, at + 8);
      return false;
    }
    return false;
  }

  // The length of the block, or asked for (with the default) until the area fits.
  void length(uint32_t byDefault) {
    char question[48];
    std::snprintf(question, sizeof question, "Enter Length [%d]", int(byDefault));
    const long long fallback = byDefault;
    long long v = b_->areaLength;
    if (v == -1) askNumber(question, 10, &fallback, &v);
    for (;;) {
      const char* problem = v < 0 ? "Length can not be negative"
                            : offset_ + uint64_t(v) > cacheSize(h_) ? "Area extends beyond the end of cache"
                                                                    : nullptr;
      if (problem == nullptr) break;
      p_.line("%s", problem);
      askNumber(question, 10, &fallback, &v);
    }
    length_ = uint32_t(v);
  }

  // To the block's file, or the one asked for, or the screen.
  void write() {
    const char* name = static_cast<const char*>(b_->pointer);
    int fd = name != nullptr ? open(name) : -1;
    if (fd < 0 && (name != nullptr || length_ > kScreenLimit)) {
      for (;;) {
        std::string answer = p_.ask("Enter filename (or screen for output to screen)");
        if (answer.empty()) return;
        if (answer == "screen") break;
        fd = open(answer.c_str());
        if (fd >= 0) break;
      }
    }
    for (uint32_t done = 0; done < length_; done += kBytesPerLine) {
      uint32_t n = std::min(kBytesPerLine, length_ - done);
      std::string line = hexLine(base(h_) + offset_ + done, offset_ + done, n);
      if (fd < 0) {
        p_.line("%s", line.c_str());
        continue;
      }
      line += '\n';
      if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        p_.line("Can't open file rc(%d)", errno);
        break;
      }
    }
    if (fd >= 0) close(fd);
  }

  // A new file of the user's, never through a symbolic link.
  int open(const char* name) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) p_.line("Can't open file rc(%d)", errno);
    return fd;
  }

  RFDB* b_;
  const CacheHandle& h_;
  Printer& p_;
  uint32_t offset_ = 0;
  uint32_t length_ = 0;
};

}  // namespace

xecReturnCode dumpArea(RFDB* b) {
  Printer p(b);
  return AreaDump(b, p).run();
}

}  // namespace xk::cache::dump
