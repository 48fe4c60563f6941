/* Private to the diagnostics: a fixed-buffer line builder.
 *
 * First-failure reports are also written from fatal-signal handlers, where neither the heap
 * nor stdio may be used; these few formatting steps cover every field a report shows. The
 * text is always terminated and silently cut at the buffer's end. */
#ifndef XK_CS_REPORT_LINE_H
#define XK_CS_REPORT_LINE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace xk {

class LineBuilder {
 public:
  LineBuilder(char* buffer, size_t capacity) : b_(buffer), cap_(capacity) { b_[0] = '\0'; }

  const char* text() const { return b_; }
  size_t size() const { return n_; }

  LineBuilder& put(char c) {
    if (n_ + 1 < cap_) {
      b_[n_++] = c;
      b_[n_] = '\0';
    }
    return *this;
  }
  LineBuilder& repeat(char c, size_t count) {
    while (count-- > 0) put(c);
    return *this;
  }
  // As "%-W.Ps": at most precision characters, blank-padded on the right to width.
  LineBuilder& str(const char* s, size_t width = 0, size_t precision = SIZE_MAX) {
    size_t start = n_;
    for (size_t i = 0; s != nullptr && i < precision && s[i] != '\0'; ++i) put(s[i]);
    size_t used = n_ - start;
    return used < width ? repeat(' ', width - used) : *this;
  }
  // As "%.Nu" / "%.NX" / "%.Nx": at least minDigits digits, zero-padded.
  LineBuilder& dec(uint64_t v, int minDigits = 1) { return digits(v, 10, minDigits, false); }
  LineBuilder& hex(uint64_t v, int minDigits = 1, bool upper = true) {
    return digits(v, 16, minDigits, upper);
  }
  // As "%p": "0x" and lower-case digits, "(nil)" for null.
  LineBuilder& ptr(const void* p) {
    if (p == nullptr) return str("(nil)");
    return str("0x").hex(reinterpret_cast<uintptr_t>(p), 1, false);
  }
  // Blank-pads the whole line to a length.
  LineBuilder& pad_to(size_t length) { return n_ < length ? repeat(' ', length - n_) : *this; }

 private:
  LineBuilder& digits(uint64_t v, unsigned base, int minDigits, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    int k = 0;
    do {
      tmp[k++] = set[v % base];
      v /= base;
    } while (v != 0 && k < 24);
    for (int i = k; i < minDigits; ++i) put('0');
    while (k > 0) put(tmp[--k]);
    return *this;
  }

  char* b_;
  size_t cap_;
  size_t n_ = 0;
};

}  // namespace xk

#endif
