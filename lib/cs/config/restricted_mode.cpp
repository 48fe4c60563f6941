// Restricted mode: the application group of a queue manager and the owners of its IPC objects.
#include "restricted_mode.h"

#include <grp.h>
#include <pwd.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cs_control.h"
#include "return_codes.h"
#include "stanza_file.h"
#include "stanza_file_io.h"
#include "stanza_lines.h"
#include "trace.h"
#include "user_db.h"
#include "xk_config.h"

namespace {

// Decides whether a user may work with a queue manager that is restricted to one application
// group, and hands semaphore sets and shared memory to that group. Reading qm.ini stores the mode
// and the group name in CSCtrl, and the validation calls judge users by these fields. The owner
// changes use numeric ids, looked up on first need and cached for the process. The mode must
// therefore be read before a group id can be resolved. Where the settings can't be established
// from an existing file, access is refused.
constexpr size_t kGroupField = sizeof(CSCtrlBlock::xihApplicationGroup);
constexpr const char* kAdministrator = "gzr";

// The value -1 means not looked up yet or not found. The 64-bit type keeps it apart from all
// 32-bit ids.
std::atomic<int64_t> app_gid{-1};
std::atomic<int64_t> gzr_uid{-1};

void trace_formatted(const char* format, const char* a, const char* b = "") {
  char text[1200];
  snprintf(text, sizeof text, format, a, b);
  xtr_text(text);
}

// A queue-manager name becomes a directory name: it must not climb out of "qmgrs".
bool usable_in_path(const char* name) {
  // The slash test catches names such as "../x"; "." and ".." contain no slash and need their own
  // tests. A name like "a.b" is accepted.
  return name && *name && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// Restricted to no group at all: every validation refuses.
void refuse_all() {
  // The read flag must be set as well, because xgrValidateUser lets everyone in while it is 0.
  // With the mode on and the group empty, check_member refuses.
  CSCtrl->xihRestrictedModeRead = 1;
  CSCtrl->xihRestrictedMode = 1;
  std::memset(CSCtrl->xihApplicationGroup, 0, kGroupField);
}

// A group name may fill the whole field without a terminating null, so the length is bounded by
// the field size.
std::string application_group() {
  return std::string(CSCtrl->xihApplicationGroup,
                     strnlen(CSCtrl->xihApplicationGroup, kGroupField));
}

// Has the shape of a browse callback but is called directly for each stanza read. Stanzas with
// another header, or with none, change nothing; if ApplicationGroup occurs more than once, the
// last one wins.
uint32_t apply_stanza(void*, xcsStanzaLine* first, xcsStanzaLine* header, xcsStanzaLine*) {
  if (!header || std::strcmp(header->key, "RestrictedMode") != 0) return xcsBROWSE_KEEP_NEXT;
  for (xcsStanzaLine* n = first; n; n = n->next) {
    if (n->kind != xcsLINE_KEY || std::strcmp(n->key, "ApplicationGroup") != 0 || !n->value)
      continue;
    // An empty value or a single blank turns the restriction off.
    if (std::strcmp(n->value, " ") == 0 || n->value[0] == '\0') {
      CSCtrl->xihRestrictedMode = 0;
      CSCtrl->xihApplicationGroup[0] = '\0';
    } else {
      CSCtrl->xihRestrictedMode = 1;
      // Clearing the field first keeps the tail of a longer earlier name from being joined to a
      // shorter new one.
      std::memset(CSCtrl->xihApplicationGroup, 0, kGroupField);
      std::memcpy(CSCtrl->xihApplicationGroup, n->value, strnlen(n->value, kGroupField));
    }
  }
  return xcsBROWSE_KEEP_NEXT;
}

// Group and user look-ups with a buffer that grows until the entry fits.
template <class Entry, class Lookup>
bool look_up(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  // The entry's strings point into this buffer, so it must live as long as the entry, and using it
  // for another look-up invalidates them.
  buffer.assign(4096, '\0');
  while (true) {
    Entry* result = nullptr;
    int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
    // The buffer doubles from 4096 bytes up to 16 MiB, which is 12 doublings; after that ERANGE
    // counts as a failure.
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // No such entry is reported as success with a null result, so both must be tested.
    return rc == 0 && result != nullptr;
  }
}

// Whether the user (by id) with the group (by id) belongs to the application group.
xecReturnCode check_member(uid_t user, gid_t group) {
  // Settings that were never read refuse here, while a restriction known to be off admits
  // everyone.
  if (!CSCtrl || !CSCtrl->xihRestrictedModeRead) return xecX_E_NOT_AUTH;
  if (!CSCtrl->xihRestrictedMode) return 0;
  std::string wanted = application_group();
  if (wanted.empty()) return xecX_E_NOT_AUTH;
  struct group gr;
  std::vector<char> gbuf;
  // The user's own group is tested first, since a group's member list need not name users who have
  // it as their primary group.
  if (look_up(gr, gbuf, [group](struct group* g, char* b, size_t n, struct group** r) {
        return xcsGetgrgid(group, g, b, n, r);
      }) &&
      wanted == gr.gr_name)
    return 0;
  // This reuses gr and gbuf; the first group's data is no longer needed.
  if (!look_up(gr, gbuf, [&wanted](struct group* g, char* b, size_t n, struct group** r) {
        return xcsGetgrnam(wanted.c_str(), g, b, n, r);
      }))
    return xecX_E_NOT_AUTH;
  struct passwd pw;
  std::vector<char> pbuf;
  if (!look_up(pw, pbuf, [user](struct passwd* p, char* b, size_t n, struct passwd** r) {
        return xcsGetpwuid(user, p, b, n, r);
      }))
    return xecX_E_NOT_AUTH;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (std::strcmp(*m, pw.pw_name) == 0) return 0;
  return xecX_E_NOT_AUTH;
}

}  // namespace

extern "C" {

// The cached id is dropped first, so a failed look-up leaves -1 and not an outdated group. The
// owner changes call this only while the id is negative, so a group changed later takes effect
// there only after another call.
void set_app_gid(void) {
  app_gid = -1;
  if (!CSCtrl || !CSCtrl->xihRestrictedModeRead) return;
  std::string name = application_group();
  struct group gr;
  std::vector<char> buf;
  if (!name.empty() &&
      look_up(gr, buf, [&name](struct group* g, char* b, size_t n, struct group** r) {
        return xcsGetgrnam(name.c_str(), g, b, n, r);
      }))
    app_gid = gr.gr_gid;
}

void set_gzr_uid(void) {
  struct passwd pw;
  std::vector<char> buf;
  gzr_uid = look_up(pw, buf, [](struct passwd* p, char* b, size_t n, struct passwd** r) {
              return xcsGetpwnam(kAdministrator, p, b, n, r);
            })
                ? int64_t(pw.pw_uid)
                : -1;
}

// The return value is 0 on every path; the outcome is in the CSCtrl fields.
xecReturnCode xgrGetQMIniRestrictedMode(const char* queueManagerName) {
  xk::FunctionTrace trace(xk::fn::xgrGetQMIniRestrictedMode);
  trace_formatted("xgrGetQMIniRestrictedMode QMName is %s ", queueManagerName ? queueManagerName : "");
  if (!CSCtrl) return trace.exit(0);
  if (!usable_in_path(queueManagerName)) {
    refuse_all();
    return trace.exit(0);
  }
  std::string path = std::string(XK_DATA_ROOT) + "/qmgrs/" + queueManagerName + "/qm.ini";
  FILE* in = nullptr;
  xecReturnCode rc = xufOpenIniRead(path.c_str(), &in);
  if (rc != 0) {
    trace_formatted("xgrGetQMIniRestrictedMode %s ", path.c_str());
    // A missing file leaves the fields as they were, which xgrValidateUser takes as unrestricted
    // if nothing was read before.
    if (rc != xecU_E_INI_FILE_NOT_FOUND) refuse_all();  // there, but not readable
    return trace.exit(0);
  }
  CSCtrl->xihRestrictedModeRead = 1;
  uint32_t line_counter = 1;
  while (true) {
    xcsStanzaLine *first, *header, *last;
    rc = xusReadSingleStanza(in, &first, &header, &last, &line_counter);
    // Code 2 marks the end of the file and may still come with a last stanza, so it is applied
    // before the loop ends.
    if (rc != 0 && rc != 2) {
      refuse_all();  // a file read only in part decides nothing
      break;
    }
    apply_stanza(nullptr, first, header, last);
    // The list can be freed at once because apply_stanza copies the group name.
    xk::freeLineList(first);
    if (rc == 2) break;
  }
  // Only the first exit is traced, so a failed close shows up in the trace while the function
  // still returns 0.
  if (xufCloseIniRead(in) != 0) trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
  CSCtrl->xihRestrictedModeRead = 1;
  return trace.exit(0);
}

// Checks the effective ids against settings already in CSCtrl; it doesn't read the ini file
// itself.
xecReturnCode xgrValidateGroupId(void) {
  xk::FunctionTrace trace(xk::fn::xgrValidateGroupId);
  return trace.exit(check_member(geteuid(), getegid()));
}

// Reads the settings anew and then checks the real ids, not the effective ones. The prefix is only
// traced; the file is looked for below XK_DATA_ROOT.
xecReturnCode xgrValidateUser(const char* prefix, const char* queueManagerName) {
  xk::FunctionTrace trace(xk::fn::xgrValidateUser);
  trace_formatted("xgrValidateUser Prefix is %s QMName is %s ", prefix ? prefix : "",
                  queueManagerName ? queueManagerName : "");
  xgrGetQMIniRestrictedMode(queueManagerName);
  if (!CSCtrl) return trace.exit(xecX_E_NOT_AUTH);
  if (!CSCtrl->xihRestrictedModeRead) return trace.exit(0);  // no ini file: not restricted
  return trace.exit(check_member(getuid(), getgid()));
}

// Returns -1 without touching the set if either id is unknown.
int xgrChangeSemOwner(int semaphoreSetId, uint32_t mode) {
  int rc = -1;
  if (app_gid < 0) set_app_gid();
  if (gzr_uid < 0) set_gzr_uid();
  struct semid_ds ds;
  // The current data is fetched first so that IPC_SET gets a filled structure in which just owner,
  // group and mode differ.
  if (app_gid >= 0 && gzr_uid >= 0 && semctl(semaphoreSetId, 0, IPC_STAT, &ds) == 0) {
    ds.sem_perm.uid = uid_t(gzr_uid.load());
    ds.sem_perm.gid = gid_t(app_gid.load());
    // Only the nine permission bits pass: octal 1660 becomes 660.
    ds.sem_perm.mode = mode & 0777;
    rc = semctl(semaphoreSetId, 0, IPC_SET, &ds);
  }
  char text[96];
  snprintf(text, sizeof text, "xgrChangeSemOwner  semid %d rc %d errno %d", semaphoreSetId, rc, errno);
  xtr_text(text);
  return rc;
}

// Works as xgrChangeSemOwner does, with the same cached ids, for a shared memory segment.
int xgrChangeShmOwner(int sharedMemoryId, uint32_t mode) {
  int rc = -1;
  if (app_gid < 0) set_app_gid();
  if (gzr_uid < 0) set_gzr_uid();
  struct shmid_ds ds;
  if (app_gid >= 0 && gzr_uid >= 0 && shmctl(sharedMemoryId, IPC_STAT, &ds) == 0) {
    ds.shm_perm.uid = uid_t(gzr_uid.load());
    ds.shm_perm.gid = gid_t(app_gid.load());
    ds.shm_perm.mode = mode & 0777;
    rc = shmctl(sharedMemoryId, IPC_SET, &ds);
  }
  char text[96];
  snprintf(text, sizeof text, "xgrChangeShmOwner  shmid %d rc %d errno %d", sharedMemoryId, rc, errno);
  xtr_text(text);
  return rc;
}

}  // extern "C"
