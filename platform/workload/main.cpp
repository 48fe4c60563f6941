// runxkwlm -m QMGR: the workload server of a queue manager's cluster workload exit.
#include <cstdio>
#include <cstring>

#include "workload_process.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-m") != 0) {
    std::fprintf(stderr, "usage: runxkwlm -m QMGR\n");
    return 1;
  }
  return xkwlm::runWorkloadServer(argv[2]);
}
