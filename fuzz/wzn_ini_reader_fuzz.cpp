// The gateway's ini reader on arbitrary file contents; what it read is saved and read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ini_file.h"

namespace {

// Loads the input as an ini file, saves the set under a second name and, if that succeeds, loads
// the saved copy; entries() walks each set to read its names, values and descriptions as C
// strings.
std::string entries(IniFileSet& set) {
  std::string s;
  for (NameValuePair* p = set.getFirst(); p; p = set.getNext()) {
    const char* v = p->getValue();
    const char* d = p->getDesc();
    // A null value or description becomes byte 2, which keeps it distinct from an empty one.
    s += std::string(p->get_oName()) + '\x01' + (v ? v : "\x02") + '\x01' + (d ? d : "\x02") + '\n';
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char in[] = "/tmp/wzn_ini_fuzz_in.XXXXXX";
  int fd = mkstemp(in);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) {
    close(fd);
    unlink(in);
    return 0;
  }
  close(fd);
  IniFileSet first;
  first.setIniFileName(in);
  std::string out = std::string(in) + ".out";
  if (first.saveIniFile(out.c_str())) {
    IniFileSet second;
    second.setIniFileName(out.c_str());
    (void)entries(second);
    unlink(out.c_str());
  }
  (void)entries(first);
  unlink(in);
  return 0;
}
