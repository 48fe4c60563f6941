// A shared subpool made in the test process, with the key-file directory the installation
// would make, and the checks that nothing of it is left behind.
#ifndef XK_TESTS_CS_SHARED_SUBPOOL_FIXTURE_H
#define XK_TESTS_CS_SHARED_SUBPOOL_FIXTURE_H

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cs/shared_memory_fixture.h"
#include "startup.h"
#include "subpool_memory.h"
#include "subpool_sets.h"
#include "xk_config.h"

namespace xktest {

constexpr char kSubpool[] = "QM1";
const std::string kShmemDir = XK_DATA_ROOT "/qmgrs/QM1/shmem";

inline void makeKeyDirectory() {
  mkdir(XK_DATA_ROOT "/qmgrs", 0770);
  mkdir(XK_DATA_ROOT "/qmgrs/QM1", 0770);
  mkdir(kShmemDir.c_str(), 0770);
}

// Forks a child that starts the services connected to the shared persistent subpool kSubpool
// (made by the test) and runs body there; returns its pid.
template <class Body>
pid_t subpoolChild(Body body) {
  return spawn([body] {
    xcsClearCS();
    HSUBPOOL h{};
    CHILD_CHECK(xcsInitialize(xcsIC_CONNECT, xcsIC_ATTR_SHARED_PERSISTENT, kSubpool, nullptr, &h) == 0);
    int rc = body();
    xcsTerminate(h, xcsIC_DISCONNECT);
    return rc;
  });
}

// Every key-file directory of the subpool, as the installation makes them.
const std::string kQmDir = XK_DATA_ROOT "/qmgrs/QM1";
constexpr const char* kKeyDirs[] = {"shmem", "isem", "msem", "esem", "ssem"};
inline void makeKeyDirectories() {
  makeKeyDirectory();
  for (const char* d : kKeyDirs) mkdir((kQmDir + "/" + d).c_str(), 0770);
}

// Lines of a /proc/sysvipc table less its heading: the objects of this IPC namespace.
inline int ipcObjects(const char* table) {
  std::ifstream in(table);
  std::string line;
  int n = -1;  // the heading
  while (std::getline(in, line)) ++n;
  return n;
}
inline int segmentCount() { return ipcObjects("/proc/sysvipc/shm"); }
inline int semaphoreSetCount() { return ipcObjects("/proc/sysvipc/sem"); }

inline int filesIn(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Creates the subpool (both phases) in the calling process.
inline XIHQ* createSubpool() {
  XIHQ* q = nullptr;
  if (xstSharedMemInitPhase1(kSubpool, 0, XK_DATA_ROOT, &q) != 0) return nullptr;
  if (xstSharedMemInitPhase2(q) != 0) return nullptr;
  return q;
}

inline bool destroySubpool(XIHQ* q) {
  return xstSharedMemTermPhase1(q) == 0 && xstSharedMemTermPhase2(q) == 0;
}

class SharedSubpool : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareDataRoot();
    makeKeyDirectory();
    ASSERT_TRUE(startServices());
    segmentsBefore_ = segmentCount();
    q_ = createSubpool();
    ASSERT_NE(nullptr, q_);
    sp_ = xk::subpoolHandle(q_);
  }
  void TearDown() override {
    if (q_ != nullptr) {
      EXPECT_TRUE(destroySubpool(q_));
    }
    EXPECT_EQ(segmentsBefore_, segmentCount());
    EXPECT_EQ(0, filesIn(kShmemDir));
    xcsTerminate(xcsIC_MINI_SUBPOOL, 7);
  }
  XIHQ* q_ = nullptr;
  HSUBPOOL sp_{};
  int segmentsBefore_ = 0;
};

}  // namespace xktest

#endif
