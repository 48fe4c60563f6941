// Standard error of the test process, redirected into a file for the life of the object.
#ifndef XK_TESTS_ZU_CAPTURED_STDERR_H
#define XK_TESTS_ZU_CAPTURED_STDERR_H

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

class CapturedStderr {
 public:
  CapturedStderr() {
    fflush(stderr);
    saved_ = dup(2);
    FILE* f = fopen(path_.c_str(), "w+");
    dup2(fileno(f), 2);
    fclose(f);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_ = "/tmp/zu_stderr_" + std::to_string(getpid());
  int saved_ = -1;
};

#endif
