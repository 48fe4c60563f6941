// The module loader with small test modules: shared counts and closing at zero, the search
// order of an exit path, both entry points, more than 50 libraries, and refused libraries.
#include "module_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cs_control.h"
#include "return_codes.h"
#include "startup.h"
#include "xk_config.h"

namespace {

const std::string kLib = XK_LIB_DIR;
const std::string kWork = XK_DATA_ROOT "/modules";

// Asks the kernel's list of mappings, so the answer does not depend on the module loader's own
// counts. The search is for a substring: "/copy1" would also match "/copy10", so pass a path that
// does not begin another one.
bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  return s.str().find(path) != std::string::npos;
}

// A copy is a file of its own, so the dynamic loader treats it as a separate library, unlike a
// symbolic link to the same file.
void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// Supplies a zeroed control block only when the process has none, and own_ makes TearDown free
// only a block that this fixture made.
class ModuleLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = CSCtrl == nullptr;
    if (own_) {
      CSCtrl = static_cast<CSCtrlBlock*>(calloc(1, sizeof(CSCtrlBlock)));
      // Zero would be a valid descriptor, so the trace file is marked as not open.
      CSCtrl->xihTraceFd = -1;
    }
    mkdir(kWork.c_str(), 0755);
  }
  void TearDown() override {
    if (own_) {
      free(CSCtrl);
      CSCtrl = nullptr;
    }
  }
  static xecReturnCode load(const std::string& name, uint32_t type, void** entry, xcsModuleHandle* h) {
    return xcsLoadFunction(name.c_str(), xcsIC_MINI_SUBPOOL, entry, h, type);
  }

 private:
  bool own_ = false;
};

// Both load types lead to the same file, so the second load raises the count to 2 and returns the
// same handle. The first unload leaves the module mapped; the second reaches zero, and the handle
// is then unknown.
TEST_F(ModuleLoader, SameModuleIsSharedAndClosedAtTheLastUnload) {
  void *e1, *e2;
  xcsModuleHandle h1, h2;
  ASSERT_EQ(0u, load("xkfix_start", xcsLOAD_INSTALL_LIB, &e1, &h1));
  ASSERT_EQ(0u, load("xkfix_start", xcsLOAD_INSTALL_LIB_2, &e2, &h2));
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(h1, h2);
  // The fixtures identify themselves by what their entry point returns: 1 for xkfix_start and 2
  // for xkfix_plugin.
  EXPECT_EQ(1, reinterpret_cast<int (*)()>(e1)());
  void* extra = nullptr;
  EXPECT_EQ(0u, xcsQueryProcAddr(h1, "fixtureExtra", &extra));
  EXPECT_EQ(7, reinterpret_cast<int (*)()>(extra)());
  EXPECT_EQ(xecU_I_FUNCTION_NOT_FOUND, xcsQueryProcAddr(h1, "noSuchSymbol", &extra));
  EXPECT_EQ(0u, xcsUnloadFunction(h1));
  EXPECT_TRUE(mapped(kLib + "/xkfix_start"));
  EXPECT_EQ(0u, xcsUnloadFunction(h2));
  EXPECT_FALSE(mapped(kLib + "/xkfix_start"));
  EXPECT_EQ(xecU_I_FUNCTION_NOT_FOUND, xcsQueryProcAddr(h1, "fixtureExtra", &extra));
  EXPECT_EQ(0u, xcsUnloadFunction(h1));  // unknown by now: nothing changes
}

TEST_F(ModuleLoader, PlugInitGivesTheEntryPoint) {
  void* entry;
  xcsModuleHandle h;
  ASSERT_EQ(0u, load("xkfix_plugin", xcsLOAD_INSTALL_LIB, &entry, &h));
  EXPECT_EQ(2, reinterpret_cast<int (*)()>(entry)());
  xcsUnloadFunction(h);
}

TEST_F(ModuleLoader, LibraryWithoutEntryPointIsRefusedAndClosed) {
  // Both results start with non-empty values to show that a refused load clears them.
  void* entry = &entry;
  xcsModuleHandle h = 99;
  EXPECT_EQ(xecU_E_ERROR_IN_DLL, load("xkfix_no_entry", xcsLOAD_INSTALL_LIB, &entry, &h));
  EXPECT_EQ(nullptr, entry);
  EXPECT_EQ(xcsNULL_MODULE, h);
  EXPECT_FALSE(mapped(kLib + "/xkfix_no_entry"));
}

TEST_F(ModuleLoader, MissingModulesAndRelativePathsAreRefused) {
  void* entry;
  xcsModuleHandle h;
  EXPECT_EQ(xecU_I_FUNCTION_NOT_FOUND, load("xkfix_absent", xcsLOAD_INSTALL_LIB, &entry, &h));
  // From this directory "./xkfix_start" names an existing file, so the refusal is due to the
  // relative path and not to a missing module.
  ASSERT_EQ(0, chdir(XK_LIB_DIR));
  EXPECT_EQ(xecU_S_LOAD_FAILED, load("./xkfix_start", xcsLOAD_INSTALL_LIB, &entry, &h));
  EXPECT_EQ(xecU_S_LOAD_FAILED, load("../lib/xkfix_start", xcsLOAD_EXIT_PATH, &entry, &h));
  // The working directory belongs to the whole process, so it is put back for later cases.
  ASSERT_EQ(0, chdir("/"));
}

TEST_F(ModuleLoader, AbsoluteNameIsUsedForEveryLoadType) {
  for (uint32_t type : {0u, 1u, 2u, 3u, 4u}) {
    void* entry;
    xcsModuleHandle h;
    ASSERT_EQ(0u, load(kLib + "/xkfix_start", type, &entry, &h)) << type;
    xcsUnloadFunction(h);
  }
}

TEST_F(ModuleLoader, ExitPathIsSearchedInOrderSkippingRelativeDirectories) {
  const std::string first = kWork + "/first", second = kWork + "/second";
  mkdir(first.c_str(), 0755);
  mkdir(second.c_str(), 0755);
  copyFile(kLib + "/xkfix_start", second + "/exit");
  // Marks the exit path as already read and found, so that the text written below is the one
  // searched.
  CSCtrl->xihClientExitPathRead = CSCtrl->xihClientExitPathFound = 1;
  snprintf(CSCtrl->xihClientExitPath, sizeof CSCtrl->xihClientExitPath, "relative:%s:%s",
           first.c_str(), second.c_str());
  // From here the entry "relative" names a real directory. If it were searched, the entry point
  // would return 2 instead of the expected 1.
  ASSERT_EQ(0, chdir(kWork.c_str()));
  mkdir("relative", 0755);
  copyFile(kLib + "/xkfix_plugin", "relative/exit");  // must never be picked
  void* entry;
  xcsModuleHandle h;
  ASSERT_EQ(0u, load("exit", xcsLOAD_EXIT_PATH_2, &entry, &h));
  EXPECT_EQ(1, reinterpret_cast<int (*)()>(entry)());
  EXPECT_TRUE(mapped(second + "/exit"));
  xcsUnloadFunction(h);
  // A module now exists in the earlier directory as well and must win over the one in second.
  copyFile(kLib + "/xkfix_plugin", first + "/exit");
  ASSERT_EQ(0u, load("exit", xcsLOAD_EXIT_PATH, &entry, &h));
  EXPECT_EQ(2, reinterpret_cast<int (*)()>(entry)());
  xcsUnloadFunction(h);
  ASSERT_EQ(0, chdir("/"));
}

TEST_F(ModuleLoader, UnloadCountsDownOnlyItsOwnEntry) {
  // One library under two paths: two entries sharing one dynamic-loader handle.
  const std::string link = kWork + "/alias";
  ASSERT_EQ(0, symlink((kLib + "/xkfix_start").c_str(), link.c_str()));
  void *e1, *e2;
  xcsModuleHandle h1, h2;
  ASSERT_EQ(0u, load(kLib + "/xkfix_start", 1, &e1, &h1));
  ASSERT_EQ(0u, load(link, 1, &e2, &h2));
  EXPECT_NE(h1, h2);
  // The count belongs to the path's entry and not to the shared dynamic-loader handle, so h2 must
  // keep working after this.
  EXPECT_EQ(0u, xcsUnloadFunction(h1));
  void* extra;
  EXPECT_EQ(0u, xcsQueryProcAddr(h2, "fixtureExtra", &extra));
  EXPECT_EQ(7, reinterpret_cast<int (*)()>(extra)());
  xcsUnloadFunction(h2);
}

TEST_F(ModuleLoader, MoreThanFiftyLibrariesGrowTheMap) {
  std::vector<xcsModuleHandle> handles;
  // None is unloaded inside the loop, so all 120 entries exist at once and the map has to grow
  // past 50.
  for (int i = 0; i < 120; ++i) {
    std::string path = kWork + "/copy" + std::to_string(i);
    copyFile(kLib + "/xkfix_start", path);
    void* entry;
    xcsModuleHandle h;
    ASSERT_EQ(0u, load(path, 1, &entry, &h)) << i;
    handles.push_back(h);
  }
  for (size_t i = 1; i < handles.size(); ++i) EXPECT_NE(handles[i - 1], handles[i]);
  for (xcsModuleHandle h : handles) xcsUnloadFunction(h);
  // Checks one library loaded before the growth and one loaded after it, as handles from both must
  // still find their entries.
  EXPECT_FALSE(mapped(kWork + "/copy0"));
  EXPECT_FALSE(mapped(kWork + "/copy119"));
}

}  // namespace
