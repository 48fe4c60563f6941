// Starts the common services for a benchmark that calls them directly: they need their key
// file, under the data root of this machine or of the test launcher.
#ifndef XK_BENCH_SERVICES_H
#define XK_BENCH_SERVICES_H

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "startup.h"
#include "xk_config.h"

namespace bench {

inline bool startServices() {
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0770);
  if (xcsInitialize(xcsIC_CREATE_OR_CONNECT, xcsIC_ATTR_PRIVATE, nullptr, nullptr, nullptr) == 0)
    return true;
  std::fprintf(stderr, "the services did not start\n");
  return false;
}

}  // namespace bench

#endif
