/*
 * Writes a plain-text report of a fault to a per-process file under the data root, to standard
 * error, or to both. prepareFaultReport reads the environment into a flag ahead of time, and
 * writeFaultReport only tests that flag. The report is built line by line in one Line object on
 * the stack, which is emptied by each writeTo and then reused. Output goes through open, write and
 * close directly, without stream buffering.
 */
#include "fault_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "xk_config.h"

namespace {

bool copyToStandardError = false;

// Appends text and numbers to a fixed buffer; what does not fit is dropped.
class Line {
 public:
  Line& text(const char* s) {
    while (*s && n_ < sizeof buf_) buf_[n_++] = *s++;
    return *this;
  }
  // Digits are collected lowest first and copied out in reverse. Negating in unsigned arithmetic
  // keeps the most negative value in range, and the do loop makes 0 print as one digit.
  Line& decimal(long long v) {
    char digits[24];
    int k = 0;
    bool negative = v < 0;
    unsigned long long u = negative ? 0ull - static_cast<unsigned long long>(v) : v;
    do digits[k++] = char('0' + u % 10); while ((u /= 10) != 0);
    if (negative) digits[k++] = '-';
    while (k > 0 && n_ < sizeof buf_) buf_[n_++] = digits[--k];
    return *this;
  }
  Line& hex(uint32_t v) {
    text("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
      if (n_ < sizeof buf_) buf_[n_++] = "0123456789ABCDEF"[(v >> shift) & 0xF];
    return *this;
  }
  // Keeps the last three digits with leading zeros: 7 gives 007 and 1234 gives 234.
  Line& digits3(uint32_t v) {
    char d[4] = {char('0' + v / 100 % 10), char('0' + v / 10 % 10), char('0' + v % 10), 0};
    return text(d);
  }
  // A negative descriptor means no output there. Resetting n_ makes the object ready for the next
  // line.
  void writeTo(int fd1, int fd2) {
    text("\n");
    if (fd1 >= 0) (void)!write(fd1, buf_, n_);
    if (fd2 >= 0) (void)!write(fd2, buf_, n_);
    n_ = 0;
  }

 private:
  char buf_[160];
  size_t n_ = 0;
};

}  // namespace

namespace xk {

void prepareFaultReport() { copyToStandardError = std::getenv("UYLPVDR") != nullptr; }

void writeFaultReport(uint16_t component, uint16_t function, uint32_t probe, uint32_t code,
                      int signal, const siginfo_t* info, const XIHT* thread) {
  // "VDX" + the last five digits of the process id + ".0.FDC"
  char path[sizeof(XK_DATA_ROOT) + 32];
  long pid = getpid();
  char five[6];
  // Filled from the right, so process 42 gives 00042 and 1234567 gives 34567.
  for (int i = 4; i >= 0; --i, pid /= 10) five[i] = char('0' + pid % 10);
  five[5] = 0;
  std::memcpy(path, XK_DATA_ROOT "/errors/VDX", sizeof(XK_DATA_ROOT "/errors/VDX") - 1);
  char* p = path + sizeof(XK_DATA_ROOT "/errors/VDX") - 1;
  std::memcpy(p, five, 5);
  std::memcpy(p + 5, ".0.FDC", 7);
  // Appending keeps earlier reports in the file; a symbolic link at this path makes the open fail,
  // and the report then goes to standard error.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  int err = fd < 0 || copyToStandardError ? 2 : -1;

  Line l;
  l.text("Telvaran First Failure Symptom Report (fault)").writeTo(fd, err);
  l.text("Probe Id          :- XC").digits3(function).digits3(probe).writeTo(fd, err);
  l.text("Component         :- ").decimal(component).text(" function ").decimal(function)
      .writeTo(fd, err);
  l.text("Process           :- ").decimal(getpid()).writeTo(fd, err);
  l.text("Thread            :- ").decimal(thread ? thread->xihTid : 0).writeTo(fd, err);
  l.text("Major Errorcode   :- ").hex(code).writeTo(fd, err);
  l.text("Signal            :- ").decimal(signal).writeTo(fd, err);
  if (info != nullptr)
    l.text("si_code from siginfo :- ").decimal(info->si_code).text(" address ")
        .hex(uint32_t(reinterpret_cast<uintptr_t>(info->si_addr))).writeTo(fd, err);
  if (thread != nullptr) {
    l.text("Function stack (depth ").decimal(thread->xihStackDepth).text(")").writeTo(fd, err);
    // The recorded depth can exceed the slots kept, so the loop is capped while the heading shows
    // the true depth.
    uint32_t depth = thread->xihStackDepth < XIHT_STACK_SLOTS ? thread->xihStackDepth
                                                               : XIHT_STACK_SLOTS;
    for (uint32_t i = 0; i < depth; ++i) l.text("  ").hex(thread->xihFunctionStack[i]).writeTo(fd, err);
  }
  if (fd >= 0) close(fd);
}

}  // namespace xk
