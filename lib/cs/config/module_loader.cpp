// The module loader: libraries opened once per path, counted, and closed at the last unload.
#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cs_control.h"
#include "error_log.h"
#include "global_locks.h"
#include "process_query.h"
#include "pvdr.h"
#include "return_codes.h"
#include "subpool_memory.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

constexpr uint32_t kInitialEntries = 50;
constexpr uint16_t kLibDirValue = xcsQV_LIB_DIR, kPrefixValue = xcsQV_PREFIX;
constexpr uint32_t kSharedKinds = 0xF800;
constexpr uint32_t kStandardError = 32, kErrorLog = 0xF0000010u;

// One library opened under one path.
struct LoadEntry {
  char* path;      // null marks a free entry
  void* handle;    // the dynamic loader's handle
  void* entry;     // the entry point handed to callers
  int32_t count;   // loads not yet unloaded
};

// The load map, guarded by the load lock. It is a calloc'ed array that is doubled when full.
LoadEntry* load_map = nullptr;
uint32_t load_map_size = 0;

class LoadGuard {
 public:
  LoadGuard() { sun_lock_load_global_np(); }
  ~LoadGuard() { sun_unlock_load_global_np(); }
  LoadGuard(const LoadGuard&) = delete;
  LoadGuard& operator=(const LoadGuard&) = delete;
};

bool is_absolute(const std::string& s) { return !s.empty() && s[0] == '/'; }

// A name that names a file through a relative path would be found from the working directory.
bool is_relative_path(const std::string& s) {
  return !is_absolute(s) && s.find('/') != std::string::npos;
}

// Each absolute directory of a ':'-separated list, followed by "/" and the name.
void add_path_list(std::vector<std::string>& out, const char* list, const std::string& name) {
  std::string dirs(list);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (is_absolute(dir)) out.push_back(dir + "/" + name);
    start = end + 1;
  }
}

xecReturnCode query_directory(HSUBPOOL subpool, uint16_t id, std::string& dir) {
  char buffer[1025] = {};
  uint16_t length = sizeof buffer - 1;
  xecReturnCode rc = xcsQueryValueForSubpool(subpool, id, buffer, &length);
  if (rc != 0) return rc;
  dir.assign(buffer, strnlen(buffer, sizeof buffer - 1));
  return 0;
}

// The candidate paths of a name for a load type, in search order.
xecReturnCode candidates(const std::string& name, HSUBPOOL subpool, uint32_t type,
                         std::vector<std::string>& out) {
  if (is_absolute(name)) {
    out.push_back(name);
    return 0;
  }
  std::string dir;
  if (type == 1 || type == 4 || name == "vdxzfu" || name == "vdxzfa") {
    xecReturnCode rc = query_directory(subpool, kLibDirValue, dir);
    if (rc == 0) out.push_back(dir + "/" + name);
    return rc;
  }
  if (type != 0 && type != 2) {
    xecReturnCode rc = query_directory(subpool, kPrefixValue, dir);
    if (rc == 0 && is_absolute(dir)) out.push_back(dir + "/exits/" + name);
    return rc;
  }
  if (subpool.word[2] & kSharedKinds) {
    // A shared subpool's exit path is read into its control block at connect time; before
    // that there is nothing to try.
    XIHQ* q = nullptr;
    xihHANDLEtoSUBPOOLFn(subpool, &q);
    if (q == nullptr || q->exitPathRead == 0) return 0;
    if (q->exitPathLength != 0)
      add_path_list(out, std::string(q->exitPath, strnlen(q->exitPath, sizeof q->exitPath)).c_str(), name);
    else
      out.push_back(name);
    return 0;
  }
  if (CSCtrl && CSCtrl->xihClientExitPathRead && CSCtrl->xihClientExitPathFound) {
    add_path_list(out, CSCtrl->xihClientExitPath, name);
  } else {
    out.push_back(name);  // the dynamic loader's own search
  }
  return 0;
}

LoadEntry* find_loaded(const std::string& path) {
  for (uint32_t i = 0; i < load_map_size; ++i)
    if (load_map[i].path && path == load_map[i].path) return &load_map[i];
  return nullptr;
}

// A free entry of the map, doubling it when none is left; null when it cannot grow.
LoadEntry* free_entry() {
  for (uint32_t i = 0; i < load_map_size; ++i)
    if (!load_map[i].path) return &load_map[i];
  uint32_t grown = load_map_size * 2;
  auto* map = static_cast<LoadEntry*>(realloc(load_map, grown * sizeof(LoadEntry)));
  if (!map) return nullptr;
  std::memset(map + load_map_size, 0, (grown - load_map_size) * sizeof(LoadEntry));
  LoadEntry* first_new = map + load_map_size;
  load_map = map;
  load_map_size = grown;
  return first_new;
}

xcsModuleHandle handle_of(const LoadEntry* e) { return xcsModuleHandle(e - load_map) + 1; }

LoadEntry* entry_of(xcsModuleHandle handle) {
  if (handle == xcsNULL_MODULE || handle > load_map_size) return nullptr;
  LoadEntry* e = &load_map[handle - 1];
  return e->path ? e : nullptr;
}

// The entry point of a freshly opened library: "XKStart", else what "XKPlugInit" returns.
void* entry_point(void* lib) {
  if (void* start = dlsym(lib, "XKStart")) return start;
  auto init = reinterpret_cast<void* (*)()>(dlsym(lib, "XKPlugInit"));
  return init ? init() : nullptr;
}

struct LoadResult {
  xecReturnCode rc = 0;
  LoadEntry* entry = nullptr;
  std::string last_path;
};

LoadResult load_locked(const std::string& name, HSUBPOOL subpool, uint32_t type) {
  LoadResult r;
  if (!load_map) {
    load_map = static_cast<LoadEntry*>(calloc(kInitialEntries, sizeof(LoadEntry)));
    if (!load_map) {
      r.rc = xecF_E_UNEXPECTED_RC;
      return r;
    }
    load_map_size = kInitialEntries;
  }
  if (is_relative_path(name)) {
    r.rc = xecU_S_LOAD_FAILED;
    return r;
  }
  std::vector<std::string> paths;
  r.rc = candidates(name, subpool, type, paths);
  if (r.rc != 0) return r;
  void* lib = nullptr;
  for (const std::string& path : paths) {
    r.last_path = path;
    if (LoadEntry* e = find_loaded(path)) {
      ++e->count;
      r.entry = e;
      r.rc = 0;
      return r;
    }
    lib = dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (lib) {
      r.rc = 0;
      break;
    }
    std::string text = path + " not found";
    xtr_text(text.c_str());
    r.rc = xecU_S_LOAD_FAILED;
  }
  if (!lib) {
    if (r.rc == 0) r.rc = xecU_S_LOAD_FAILED;  // nothing could be tried
    if (r.rc == xecU_S_LOAD_FAILED && !r.last_path.empty() && access(r.last_path.c_str(), F_OK) != 0)
      r.rc = xecU_I_FUNCTION_NOT_FOUND;
    return r;
  }
  LoadEntry* e = free_entry();
  char* copy = e ? strdup(r.last_path.c_str()) : nullptr;
  if (!copy) {
    dlclose(lib);
    r.rc = xecF_E_UNEXPECTED_RC;
    return r;
  }
  void* entry = entry_point(lib);
  if (!entry) {
    // Not one of ours: close it again rather than keep a library nobody can unload.
    free(copy);
    dlclose(lib);
    r.rc = xecU_E_ERROR_IN_DLL;
    return r;
  }
  *e = LoadEntry{copy, lib, entry, 1};
  r.entry = e;
  return r;
}

void report_failure(const LoadResult& r, const std::string& name, HSUBPOOL subpool) {
  const char* error = dlerror();
  if (xk::traceFileOpen()) {
    char text[1400];
    snprintf(text, sizeof text, "Module(%s) ErrorString(%s) count(%d)", name.c_str(),
             error ? error : "(null)", 0);
    xtr_text(text);
  }
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = r.rc;
  inserts.comment1 = r.last_path.c_str();
  inserts.comment2 = error;
  if (r.rc == xecF_E_UNEXPECTED_RC) xcsPVDR(xk::fn::xcsLoadFunction, 1, r.rc, inserts, nullptr, 0);
  if (r.rc == xecU_I_FUNCTION_NOT_FOUND) return;
  xcsDisplayMessageForSubpool(subpool, r.rc, inserts, kErrorLog);
  if (subpool.word[2] & kSharedKinds) xcsDisplayMessageForSubpool(subpool, r.rc, inserts, kStandardError);
}

}  // namespace

extern "C" {

xecReturnCode xcsLoadFunction(const char* name, HSUBPOOL subpool, void** entry,
                              xcsModuleHandle* handle, uint32_t loadType) {
  xk::FunctionTrace trace(xk::fn::xcsLoadFunction);
  std::string module(name ? name : "", name ? strnlen(name, xcsMODULE_NAME_MAX) : 0);
  if (xk::traceFileOpen()) {
    char text[1100];
    snprintf(text, sizeof text, "ObjectName(%s) LoadType(%d)", module.c_str(), int(loadType));
    xtr_text(text);
  }
  LoadGuard guard;
  LoadResult r = load_locked(module, subpool, loadType);
  if (r.rc == 0) {
    *entry = r.entry->entry;
    if (handle) *handle = handle_of(r.entry);
    if (xk::traceFileOpen()) {
      char text[1400];
      snprintf(text, sizeof text, "Handle(%X) Function(%p) Module(%s) Count(%d)",
               unsigned(handle_of(r.entry)), r.entry->entry, module.c_str(), int(r.entry->count));
      xtr_text(text);
    }
  } else {
    *entry = nullptr;
    if (handle) *handle = xcsNULL_MODULE;
    report_failure(r, module, subpool);
  }
  return trace.exit(r.rc);
}

xecReturnCode xcsUnloadFunction(xcsModuleHandle handle) {
  xk::FunctionTrace trace(xk::fn::xcsUnloadFunction);
  char text[64];
  snprintf(text, sizeof text, "Modhandle(%X)", unsigned(handle));
  xtr_text(text);
  int32_t count = 0;
  {
    LoadGuard guard;
    if (LoadEntry* e = entry_of(handle)) {
      count = --e->count;
      if (count < 1) {
        dlclose(e->handle);
        free(e->path);
        *e = LoadEntry{};
      }
    }
  }
  snprintf(text, sizeof text, "Count(%d)", int(count));
  xtr_text(text);
  return trace.exit(0);
}

xecReturnCode xcsQueryProcAddr(xcsModuleHandle handle, const char* symbol, void** address) {
  xk::FunctionTrace trace(xk::fn::xcsQueryProcAddr);
  char text[1200];
  snprintf(text, sizeof text, "Modhandle(%X), ProcessName(%s)", unsigned(handle), symbol);
  xtr_text(text);
  void* lib = nullptr;
  {
    // The map may move when it grows, so the handle is resolved under the lock.
    LoadGuard guard;
    if (LoadEntry* e = entry_of(handle)) lib = e->handle;
  }
  void* found = lib ? dlsym(lib, symbol) : nullptr;
  if (!found) {
    const char* error = dlerror();
    snprintf(text, sizeof text, "Handle(%X) errno(%d) Error String(%s)", unsigned(handle), errno,
             error ? error : "(null)");
    xtr_text(text);
    return trace.exit(xecU_I_FUNCTION_NOT_FOUND);
  }
  *address = found;
  snprintf(text, sizeof text, "Handle(%X) FunctionAddress(%p)", unsigned(handle), found);
  xtr_text(text);
  return trace.exit(0);
}

}  // extern "C"
