// Restricted mode and access rights, judged in child processes that run as other users and
// groups. The users and groups come from passwd and group files bound over the system's own in
// the test's private mount namespace.
#include "restricted_mode.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "access_rights.h"
#include "cs_control.h"
#include "return_codes.h"
#include "xk_config.h"

namespace {

constexpr uid_t kAlice = 5001, kBob = 5002, kGzr = 5003;
constexpr gid_t kAliceGroup = 5001, kBobGroup = 5002, kAppGroup = 6001, kLongGroup = 6002;
const std::string kQmDir = XK_DATA_ROOT "/qmgrs/QM1";

void bindOver(const std::string& target, const std::string& text) {
  std::string copy = std::string(XK_DATA_ROOT) + "/" + std::to_string(std::hash<std::string>{}(target));
  std::ifstream in(target);
  std::ofstream out(copy);
  out << in.rdbuf() << text;
  out.close();
  ASSERT_EQ(0, mount(copy.c_str(), target.c_str(), nullptr, MS_BIND, nullptr)) << target;
}

class RestrictedMode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other identities exist only where this process may take them on.
    if (setresuid(0, 0, 0) != 0 || getuid() != 0) GTEST_SKIP() << "needs root";
    pid_t probe = fork();
    if (probe == 0) _exit(setgid(kBobGroup) == 0 && setuid(kBob) == 0 ? 0 : 1);
    int status;
    waitpid(probe, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "no other user ids here";
    bindOver("/etc/passwd",
             "alice:x:5001:5001::/:/bin/false\nbob:x:5002:5002::/:/bin/false\ngzr:x:5003:5003::/:/bin/false\n");
    bindOver("/etc/group",
             "alicegrp:x:5001:\nbobgrp:x:5002:\nappgrp:x:6001:alice\nlonggroupname1234:x:6002:bob\n");
    ASSERT_EQ(0, system(("mkdir -p " + kQmDir).c_str()));
    CSCtrl = static_cast<CSCtrlBlock*>(calloc(1, sizeof(CSCtrlBlock)));
  }
  void TearDown() override {
    free(CSCtrl);
    CSCtrl = nullptr;
  }
  static void writeQmIni(const std::string& group, mode_t mode = 0644) {
    std::string path = kQmDir + "/qm.ini";
    std::ofstream(path, std::ios::trunc) << "Log:\n   LogPath=/x\nRestrictedMode:\n   ApplicationGroup=" << group << "\n";
    chmod(path.c_str(), mode);
  }
  // Runs the check in a child with the given identity; its result code.
  static xecReturnCode asUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                              const std::function<xecReturnCode()>& check) {
    pid_t child = fork();
    if (child == 0) {
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
      xecReturnCode rc = check();
      _exit(rc == 0 ? 0 : rc == xecX_E_NOT_AUTH ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    return code == 0 ? 0 : code == 1 ? xecX_E_NOT_AUTH : 0xFFFFFFFFu;
  }
};

xecReturnCode readAndValidate() {
  xgrGetQMIniRestrictedMode("QM1");
  return xgrValidateGroupId();
}

TEST_F(RestrictedMode, ApplicationGroupDecidesWhoMayUseTheQueueManager) {
  struct Case {
    const char* group;
    uid_t uid;
    gid_t gid;
    xecReturnCode expected;
  } cases[] = {
      {"appgrp", kAlice, kAliceGroup, 0},              // listed member, other effective group
      {"appgrp", kBob, kBobGroup, xecX_E_NOT_AUTH},    // neither listed nor effective
      {"appgrp", kBob, kAppGroup, 0},                  // effective group is the application group
      {" ", kBob, kBobGroup, 0},                       // a single blank: not restricted
      {"longgroupname1234", kBob, kBobGroup, xecX_E_NOT_AUTH},  // cut to 12 characters
  };
  for (const Case& c : cases) {
    writeQmIni(c.group);
    EXPECT_EQ(c.expected, asUser(c.uid, c.gid, {}, readAndValidate)) << c.group << " " << c.uid;
  }
}

TEST_F(RestrictedMode, OnlyAMissingIniFileMeansNotRestricted) {
  auto validate_user = [] { return xgrValidateUser("/var/gzr", "QM1"); };
  EXPECT_EQ(0u, asUser(kBob, kBobGroup, {}, validate_user));  // no qm.ini at all
  writeQmIni("appgrp", 0600);                                  // there, but bob cannot read it
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kBob, kBobGroup, {}, validate_user));
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kBob, kBobGroup, {}, readAndValidate));
  writeQmIni(" ", 0644);
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kBob, kBobGroup, {}, [] { return xgrValidateUser("", "../qmgrs/QM1"); }));
}

TEST_F(RestrictedMode, ObjectsGoToTheAdministratorAndTheApplicationGroup) {
  writeQmIni("appgrp");
  xgrGetQMIniRestrictedMode("QM1");
  int set = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  ASSERT_GE(set, 0);
  EXPECT_EQ(0, xgrChangeSemOwner(set, 0660));
  struct semid_ds ds;
  ASSERT_EQ(0, semctl(set, 0, IPC_STAT, &ds));
  EXPECT_EQ(kGzr, ds.sem_perm.uid);
  EXPECT_EQ(kAppGroup, ds.sem_perm.gid);
  EXPECT_EQ(0660u, ds.sem_perm.mode & 0777);
  semctl(set, 0, IPC_RMID);
}

TEST_F(RestrictedMode, EffectiveRightsFollowTheOwnerGroupAndOtherBits) {
  const std::string file = XK_DATA_ROOT "/rights";
  std::ofstream(file) << "x";
  ASSERT_EQ(0, chown(file.c_str(), kAlice, kAppGroup));
  ASSERT_EQ(0, chmod(file.c_str(), 0046));  // owner nothing, group read, others read and write
  EXPECT_EQ(0, xufCheckEffectiveRights(file.c_str(), xufRIGHT_EXECUTE));  // root may do anything
  auto rights = [&file](uint32_t r) { return [&file, r] { return xecReturnCode(xufCheckEffectiveRights(file.c_str(), r) == 0 ? 0 : xecX_E_NOT_AUTH); }; };
  // The owner is judged by the owner's bits alone, although the group would allow reading.
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kAlice, kAppGroup, {kAppGroup}, rights(xufRIGHT_READ)));
  EXPECT_EQ(0u, asUser(kBob, kAppGroup, {}, rights(xufRIGHT_READ)));
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kBob, kAppGroup, {}, rights(xufRIGHT_WRITE)));
  EXPECT_EQ(0u, asUser(kBob, kBobGroup, {}, rights(xufRIGHT_READ | xufRIGHT_WRITE)));
  // Membership far down a long supplementary list still counts.
  std::vector<gid_t> many;
  for (gid_t g = 7000; g < 7040; ++g) many.push_back(g);
  many.push_back(kAppGroup);
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kBob, kBobGroup, many, rights(xufRIGHT_WRITE)));
  ASSERT_EQ(0, chmod(file.c_str(), 0064));
  EXPECT_EQ(0u, asUser(kBob, kBobGroup, many, rights(xufRIGHT_WRITE)));
  EXPECT_EQ(xecX_E_NOT_AUTH, asUser(kBob, kBobGroup, {}, rights(xufRIGHT_WRITE)));
}

}  // namespace
