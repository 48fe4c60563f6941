// A process of a queue manager: connects to the queue manager named by its argument and to its
// shared subpool, prints "ready", then sets up its trace status again for each line it reads
// and answers each with "ready".
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "trace.h"
#include "xkm.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char name[XK_Q_MGR_NAME_LENGTH];
  std::memset(name, ' ', sizeof name);
  std::memcpy(name, argv[1], std::min(std::strlen(argv[1]), sizeof name));
  int32_t hconn = -1, cc = 0, reason = 0;
  XKCONN(name, &hconn, &cc, &reason);
  if (cc == XKCC_FAILED) return 3;
  unsigned char subpool[16];
  lpiQueryHpool(hconn, subpool, &cc, &reason);
  if (cc == XKCC_FAILED) return 4;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  char line[16];
  do {
    xtrEstablishTraceStatus();
    std::printf("ready\n");
  } while (std::fgets(line, sizeof line, stdin) != nullptr);
  XKDISC(&hconn, &cc, &reason);
  return 0;
}
