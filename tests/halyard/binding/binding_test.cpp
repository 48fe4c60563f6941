// With libxkmcs and libwznkern_r in one process, a caller of xcsConvertString reaches the
// definition of the library it was built against, whichever of the two was loaded first.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "xk_config.h"

namespace {

constexpr uint32_t kCommonServicesNotStarted = 0x20806058;

struct Callers {
  int32_t (*wzn)(char*) = nullptr;
  uint32_t (*mcs)(char*) = nullptr;
};

Callers load(bool gatewayFirst) {
  const char* wzn = WZN_CALLER;
  const char* mcs = MCS_CALLER;
  void* first = dlopen(gatewayFirst ? wzn : mcs, RTLD_NOW | RTLD_GLOBAL);
  void* second = dlopen(gatewayFirst ? mcs : wzn, RTLD_NOW | RTLD_GLOBAL);
  EXPECT_NE(first, nullptr) << dlerror();
  EXPECT_NE(second, nullptr) << dlerror();
  Callers c;
  c.wzn = reinterpret_cast<int32_t (*)(char*)>(dlsym(RTLD_DEFAULT, "wznCallerConvert"));
  c.mcs = reinterpret_cast<uint32_t (*)(char*)>(dlsym(RTLD_DEFAULT, "mcsCallerConvert"));
  return c;
}

void expectOwnDefinitions(const Callers& c) {
  ASSERT_NE(c.wzn, nullptr);
  ASSERT_NE(c.mcs, nullptr);
  char out = 0;
  EXPECT_EQ(c.wzn(&out), 0);  // the gateway's tables, started by its caller
  EXPECT_EQ(uint8_t(out), 0xC1);
  EXPECT_EQ(c.mcs(&out), kCommonServicesNotStarted);  // never the gateway's started services
}

TEST(SharedNames, EachCallerReachesItsOwnLibraryWithTheGatewayLoadedFirst) {
  setenv("WZN_XLAT_PATH", XK_DATA_ROOT "/conv/table", 1);
  expectOwnDefinitions(load(true));
}

TEST(SharedNames, EachCallerReachesItsOwnLibraryWithTheCommonServicesLoadedFirst) {
  setenv("WZN_XLAT_PATH", XK_DATA_ROOT "/conv/table", 1);
  expectOwnDefinitions(load(false));
}

}  // namespace
