// The TCP, LU 6.2 and CHANNELS stanza callbacks over any file contents (a private temporary
// file, never the installation's).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conversation.h"
#include "stanza_file.h"
#include "transport_config.h"

// Writes the input to one temporary file and browses it in three passes that share parms and
// config through target, so a later callback starts from whatever an earlier one left there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/transport_stanza_fuzz.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) != ssize_t(size)) size = 0;
  close(fd);
  CCXP parms;
  std::memset(&parms, 0xFF, sizeof parms);
  cccChannelConfig config;
  std::memset(&config, 0xFF, sizeof config);
  RERR block = {};
  cccStanzaTarget target = {&parms, &config, &block};
  xcsBrowseIniCallback(path, xcsBROWSE_READ, &target, "TCP", cciTcpParseIni);
  // The target holds this block's address, so assigning a fresh RERR clears it in place and no
  // error from the previous pass carries over.
  block = RERR{};
  xcsBrowseIniCallback(path, xcsBROWSE_READ, &target, nullptr, cciLu62ParseIni);
  block = RERR{};
  xcsBrowseIniCallback(path, xcsBROWSE_READ, &target, "CHANNELS", cciGetConfigCallback);
  unlink(path);
  return 0;
}
