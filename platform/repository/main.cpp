// runxkrep -m QMGR: the repository process of a queue manager's cluster cache.
#include <cstdio>
#include <cstring>
#include <string>

#include "repository.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-m") != 0) {
    std::fprintf(stderr, "usage: runxkrep -m QMGR\n");
    return 1;
  }
  return xkrep::runRepository(argv[2]);
}
