// First-failure reports: one report file per process, each report a box followed by the stack
// of the reporting thread.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "pjt_codes.h"
#include "pjt_control.h"
#include "pjt_owned_file.h"
#include "pjt_report_box.h"
#include "pjt_trace.h"

namespace pjt {
namespace {

// Reports of all threads go to one file, one whole report at a time: a thread that raises one
// while another writes waits for it.
std::mutex g_reportMutex;
const bool g_reportGuarded = guardAcrossFork(g_reportMutex, LockRank::report);
int g_reportFd = -1;
int32_t g_reportPid = -1;  // the process the file was opened for; a forked child opens its own

// A failure inside a report (in the trace calls it makes) starts no second one.
thread_local bool tl_reporting = false;

const char* const kFunctionNames[] = {"first_function!!!"};

int openReportFile(const ControlBlock& cb) {
  const std::string name = processFileName(cb.namePrefix, normalisedPid(), "FDC");
  int fd = -1;
  if (const char* dir = prefixVariable(cb.namePrefix, "_PATH")) fd = openOwnedForAppend(withSlash(dir) + name);
  if (fd < 0) fd = openOwnedForAppend(name);
  return fd;
}

void line(int fd, const char* format, const char* value) {
  char text[256];
  snprintf(text, sizeof text, format, value);
  PrintString(fd, text);
}

void CreatePVDR(int fd, const char* functionName, int32_t probe, const pjtInserts& ins) {
  PrintTop(fd);
  PrintBlank(fd);
  PrintString(fd, "  QEL First Failure Symptom Report");
  PrintString(fd, "====================================");
  PrintBlank(fd);
  std::string now = ctimeNow();
  if (!now.empty() && now.back() == '\n') now.pop_back();
  line(fd, "Date/Time         :- %s", now.c_str());
  line(fd, "Code Level           :- %-63.63s", kCodeLevel);
  line(fd, "Function Name     :- %-63.63s", functionName);
  char probeText[32];
  snprintf(probeText, sizeof probeText, "QEL%d", int(probe));
  line(fd, "Probe Id          :- %s", probeText);
  line(fd, "Build Date        :- %s", kBuildDate);
  char code[kFormattedRcSize];
  pjt_xtrFormatRC(code, ins.numeric1);
  line(fd, "Major Errorcode   :- %s ", code);
  pjt_xtrFormatRC(code, ins.numeric2);
  line(fd, "Minor Errorcode   :- %s ", code);
  const char* const formats[] = {"Comment1          :- %-63.63s", "Comment2          :- %-63.63s",
                                 "Comment3          :- %-63.63s"};
  for (int i = 0; i < 3; ++i) line(fd, formats[i], ins.text[i].text ? ins.text[i].text : "");
  PrintBlank(fd);
  PrintBot(fd);
  PrintFunctionStack(fd);
}

}  // namespace
}  // namespace pjt

using namespace pjt;

extern "C" pjtRC pjt_xcsPVDR(const char* functionName, int32_t probe, pjtInserts inserts) {
  pjttr_entry("pjt_xcsPVDR");
  ControlBlock* cb = control();
  if (cb && !tl_reporting) {
    tl_reporting = true;
    {
      std::lock_guard<std::mutex> hold(g_reportMutex);
      cb->reportsInProgress.fetch_add(1);
      if (g_reportFd < 0 || g_reportPid != normalisedPid()) {
        if (g_reportFd >= 0) close(g_reportFd);  // the parent's, inherited over fork
        g_reportFd = openReportFile(*cb);
        g_reportPid = normalisedPid();
      }
      if (g_reportFd >= 0) CreatePVDR(g_reportFd, functionName ? functionName : "", probe, inserts);
      cb->reportsInProgress.fetch_sub(1);
    }
    tl_reporting = false;
  }
  pjttr_exit("pjt_xcsPVDR", kOk);
  return kOk;
}

extern "C" pjtRC wzn_xcsPVDR(uint16_t /*component*/, uint16_t function, int32_t probe,
                             pjtInserts inserts) {
  startOnFirstUse();
  // Only function 0 has a name; the others are reported under it.
  (void)function;
  return pjt_xcsPVDR(kFunctionNames[0], probe, inserts);
}
