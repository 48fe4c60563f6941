// First-failure reports: xcsPVDR and its companions, the report file, and the signal path.
//
// A report records one failure in the trace, the error log, a report file under the data
// root's errors directory and the system log. Repeats of a probe within a minute of its last
// full report are traced and counted only (report_limiter.h). The guard against a report inside a report is
// per thread, so that a failure on one thread never silences another thread's report; the
// report file is locked while a report is written into it.
#include "pvdr.h"
#include "system_call_report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "cs_control.h"
#include "error_log.h"
#include "libc_wrappers.h"
#include "message_catalogue.h"
#include "name_tables.h"
#include "process_query.h"
#include "pvdr_report.h"
#include "report_limiter.h"
#include "report_line.h"
#include "return_codes.h"
#include "startup.h"
#include "storage.h"
#include "thread_block.h"
#include "trace.h"
#include "xk_config.h"

namespace {

constexpr int kReportSlots = 20;
constexpr mode_t kReportMode = 0640;
constexpr const char* kErrorsDir = XK_DATA_ROOT "/errors";
constexpr uint32_t kUnexpectedError = 2195;  // XKRC_UNEXPECTED_ERROR

__attribute__((tls_model("initial-exec"))) thread_local int g_active = 0;

xk::ReportLimiter g_limiter;

// Kept open from start-up and given up only to let a report open its file when the process
// has run out of descriptors.
int g_spare = -1;
// Captured at start-up for the signal path, which may not call the calendar functions.
long g_utc_offset = 0;
char g_zone[16] = "UTC";
char g_program[33] = "";
// The probe description of a report from signal context (always xecSTOP), fetched while the
// catalogue may still be read.
char g_stop_description[256] = "";

void reserve_spare() {
  if (__atomic_load_n(&g_spare, __ATOMIC_ACQUIRE) >= 0) return;
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int expected = -1;
  if (fd >= 0 && !__atomic_compare_exchange_n(&g_spare, &expected, fd, false, __ATOMIC_ACQ_REL,
                                              __ATOMIC_ACQUIRE))
    close(fd);
}

bool release_spare() {
  int fd = __atomic_exchange_n(&g_spare, -1, __ATOMIC_ACQ_REL);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void report_path(char* out, size_t size, int slot) {
  xk::LineBuilder l(out, size);
  l.str(kErrorsDir).str("/VDX").dec(uint32_t(getpid()) % 100000u, 5).put('.').dec(uint32_t(slot));
  l.str(".FDC");
}

// Opens the first slot that opens and locks it for the whole report; -1 and the last errno
// when none does.
int open_slots(char* path, size_t size, int& lastError) {
  mkdir(kErrorsDir, 0770);
  for (int slot = 0; slot < kReportSlots; ++slot) {
    report_path(path, size, slot);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kReportMode);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    fchmod(fd, kReportMode);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &whole) != 0 && errno == EINTR) {
    }
    return fd;
  }
  return -1;
}

int open_report(char* path, size_t size, bool fromSignal, const xk::ReportFacts& f,
                int& lastError) {
  int fd = open_slots(path, size, lastError);
  if (fd < 0 && (lastError == EMFILE || lastError == ENFILE) && release_spare())
    fd = open_slots(path, size, lastError);
  if (fd < 0 && !fromSignal) {
    xcsOpenlog("Telvaran", LOG_CONS, LOG_USER, nullptr);
    xcsSyslog(LOG_ERR, nullptr, "PVDR (%d,%d,%lu,%lu) failed: %s (errno=%d)", f.component,
              f.function, (unsigned long)f.probe, (unsigned long)f.returnCode, path, lastError);
  }
  return fd;
}

// Writes the report file (and the standard-error copy when UYLPVDR is set); 0 when the file
// was written, else the errno of the last slot tried.
int write_report_file(xk::ReportFacts& f, char* path, size_t size, bool fromSignal) {
  int lastError = 0;
  int fd = open_report(path, size, fromSignal, f, lastError);
  int copy = getenv("UYLPVDR") != nullptr ? fcntl(2, F_DUPFD_CLOEXEC, 0) : -1;
  xk::ReportSink sink(fd, copy);
  xk::write_report(sink, f);
  sink.close_all();
  reserve_spare();
  return fd >= 0 ? 0 : (lastError != 0 ? lastError : EIO);
}

// When neither the error log nor a report file can be written, the failure would leave no
// trace a user can see: one line on standard error, once per process, says where and why.
void tell_nothing_written(int error) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  char line[512];
  xk::LineBuilder l(line, sizeof line);
  l.str("Telvaran: neither the error log nor a first-failure report can be written in ")
      .str(kErrorsDir)
      .str(": ")
      .str(strerror(error))
      .put('\n');
  ssize_t ignored = write(2, line, strlen(line));
  (void)ignored;
}

// The thread's trace history, oldest first.
uint32_t copy_history(const XIHT* t, uint32_t* out) {
  if (t == nullptr) return 0;
  uint32_t next = t->xihHistoryIndex < XIHT_HISTORY_SLOTS ? t->xihHistoryIndex : 0, n = 0;
  for (uint32_t i = next; i < XIHT_HISTORY_SLOTS; ++i) out[n++] = t->xihTraceHistory[i];
  for (uint32_t i = 0; i < next; ++i) out[n++] = t->xihTraceHistory[i];
  return n;
}

// Traces the failure and records what both report paths know of it: the thread's history
// (into history, which the facts then point at), the failure itself and the process.
void begin_facts(xk::ReportFacts& f, uint32_t* history, const XIHT* t, uint16_t component,
                 uint16_t function, uint32_t probe, xecReturnCode returnCode, const XMSA& inserts) {
  const CSCtrlBlock* c = CSCtrl;
  f.historyCount = c != nullptr ? copy_history(t, history) : 0;
  f.history = history;
  xtr_message(component, function, uint16_t(probe), returnCode, 0, inserts.arith1, inserts.arith2,
              inserts.comment1, inserts.comment2, inserts.comment3);
  f.component = component;
  f.function = function;
  f.probe = probe;
  f.returnCode = returnCode;
  f.inserts = inserts;
  f.general = (returnCode & 0x800000) != 0 || returnCode <= 1;
  f.thread = t;
  f.servicesUp = xk::servicesUp();
  f.threaded = xk::processThreaded();
  f.userName = c != nullptr ? c->xihUserName : nullptr;
  f.when = time(nullptr);
  f.utcOffset = g_utc_offset;
  f.zoneName = g_zone;
  f.programName = g_program;
}

void call_service_pvdr(uint16_t component, uint16_t function, uint32_t probe,
                       xecReturnCode returnCode, XMSA inserts, xcsDumpList** list, uint16_t flags,
                       XIHT* t) {
  const CSCtrlBlock* c = CSCtrl;
  if (!xk::servicesUp() || !c->xihServicePVDRPresent || c->xihServicePVDR == nullptr ||
      t == nullptr || t->xihInServiceTrace)
    return;
  using ServicePVDR = uint32_t (*)(uint16_t, uint16_t, uint32_t, xecReturnCode, XMSA,
                                   xcsDumpList**, uint16_t, XIHT*);
  t->xihInServiceTrace = 1;
  reinterpret_cast<ServicePVDR>(c->xihServicePVDR)(component, function, probe, returnCode, inserts,
                                                   list, flags, t);
  t->xihInServiceTrace = 0;
}

// True when the error log took the report's messages.
bool log_report_messages(xecReturnCode message, const XMSA& inserts, const XIHT* t) {
  xecReturnCode first =
      xcsDisplayMessageForSubpool(xcsIC_MINI_SUBPOOL, message, inserts, xcsDEST_ERROR_LOG);
  const char* qm = nullptr;
  if (t != nullptr && t->xihConnectedQMName[0] != '\0')
    qm = t->xihConnectedQMName;
  else if (t != nullptr && t->xihQMName[0] != '\0')
    qm = t->xihQMName;
  XMSA second = xk::emptyInserts();
  second.arith1 = uint32_t(getpid());
  second.comment1 = qm;
  xecReturnCode rc = xcsDisplayMessageForSubpool(
      xcsIC_MINI_SUBPOOL, qm != nullptr ? xecF_W_PVDR_OCCURRED_ON_QM : xecF_W_PVDR_OCCURRED, second,
      xcsDEST_ERROR_LOG);
  return first == 0 && rc == 0;
}

bool dump_list_in_use(const XIHT* t, const xcsDumpList* list) {
  return list != nullptr && (t == nullptr || t->xihDumpList);
}

void report_assertion(xecReturnCode returnCode, const char* expression, uint32_t line,
                      const char* file) {
  XMSA inserts = xk::emptyInserts();
  inserts.comment1 = expression;
  inserts.arith1 = line;
  inserts.comment2 = file;
  xcsPVDRS(0, returnCode, &inserts, nullptr);
}

}  // namespace

extern "C" {

uint32_t xfdReportInProgress(void) { return g_active ? 1 : 0; }

void xfdPrepareReports(void) {
  reserve_spare();
  tzset();
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) {
    g_utc_offset = local.tm_gmtoff;
    snprintf(g_zone, sizeof g_zone, "%s", local.tm_zone != nullptr ? local.tm_zone : "");
  }
  if (g_stop_description[0] == '\0')
    xcsGetMessage(xecSTOP, xcsMSG_PREFIX | xcsMSG_TRIM_LINE_ENDS, xk::emptyInserts(),
                  g_stop_description, sizeof g_stop_description, nullptr, nullptr);
  // The two error-log messages of a report from signal context (always xecSTOP, whose text
  // takes no inserts).
  const uint32_t signalMessages[2] = {xecSTOP, xecF_W_PVDR_OCCURRED};
  XMSA signalInserts[2] = {xk::emptyInserts(), xk::emptyInserts()};
  signalInserts[1].arith1 = uint32_t(getpid());
  xk::prepareSignalLogEntries(signalMessages, signalInserts, 2);
  char program[sizeof g_program];
  if (g_program[0] == '\0' && xihQueryProgramName(program, sizeof program) >= 0) {
    program[sizeof program - 1] = '\0';
    memcpy(g_program, program, sizeof program);
  }
}

xecReturnCode xcsPVDR(uint16_t component, uint16_t function, uint32_t probe,
                      xecReturnCode returnCode, XMSA inserts, xcsDumpList* dumpList,
                      uint16_t flags) {
  XIHT* t = xihQueryThreadEntry();
  xtr_FNC_entry(xk::fn::xcsPVDR.id(), 0);
  if (!dump_list_in_use(t, dumpList)) dumpList = nullptr;
  if (g_active) {
    if (dumpList != nullptr) xcsBuildDumpPtr(&dumpList, xcsDUMP_FREE, nullptr, nullptr, 0);
    xtr_FNC_retcode(xk::fn::xcsPVDR.exitId(), 0);
    return 0;
  }
  g_active = 1;
  uint32_t history[XIHT_HISTORY_SLOTS];
  xk::ReportFacts f;
  begin_facts(f, history, t, component, function, probe, returnCode, inserts);
  if (!g_limiter.admit(component, function, probe, f.when, f.counted)) {
    // Traced above; the report itself is counted and its count goes with the next one.
    if (dumpList != nullptr) xcsBuildDumpPtr(&dumpList, xcsDUMP_FREE, nullptr, nullptr, 0);
    g_active = 0;
    xtr_FNC_retcode(xk::fn::xcsPVDR.exitId(), 0);
    return 0;
  }
  call_service_pvdr(component, function, probe, returnCode, inserts, &dumpList, flags, t);

  xecReturnCode message = f.general ? xecF_I_PVDR_TAG_NOT_MSG : returnCode;
  bool logged = log_report_messages(message, inserts, t);
  char description[256] = "";
  xcsGetMessage(message, xcsMSG_PREFIX | xcsMSG_TRIM_LINE_ENDS, inserts, description,
                sizeof description, nullptr, nullptr);
  char program[33];
  if (xihQueryProgramName(program, sizeof program) >= 0) {
    program[sizeof program - 1] = '\0';
    f.programName = program;
  }
  struct tm local;
  if (localtime_r(&f.when, &local) != nullptr) {
    f.utcOffset = local.tm_gmtoff;
    f.zoneName = local.tm_zone != nullptr ? local.tm_zone : "";
  }
  f.description = description;
  if (dumpList != nullptr) {
    f.areas = dumpList->area;
    f.areaCount = dumpList->count;
  }
  char path[256];
  if (int error = write_report_file(f, path, sizeof path, false)) {
    if (!logged) tell_nothing_written(error);
  } else {
    xcsReportError(component, function, probe, path, flags);
  }

  if (dumpList != nullptr) xcsBuildDumpPtr(&dumpList, xcsDUMP_FREE, nullptr, nullptr, 0);
  g_active = 0;
  xtr_FNC_retcode(xk::fn::xcsPVDR.exitId(), 0);
  return 0;
}

xecReturnCode xcsPVDRFromSignal(uint16_t component, uint16_t function, uint32_t probe,
                                xecReturnCode returnCode, XMSA inserts, const xcsDumpArea* areas,
                                uint32_t count) {
  if (g_active) return 0;
  g_active = 1;
  XIHT* t = xihPeekThreadEntry();
  // On the stack and in the history like any report; the hooks only touch the thread block.
  xtr_FNC_entry(xk::fn::xcsPVDR.id(), 0);
  uint32_t history[XIHT_HISTORY_SLOTS];
  xk::ReportFacts f;
  begin_facts(f, history, t, component, function, probe, returnCode, inserts);
  if (returnCode == xecSTOP) f.description = g_stop_description;
  f.areas = areas;
  f.areaCount = count;
  char path[256];
  write_report_file(f, path, sizeof path, true);
  if (returnCode == xecSTOP) {
    char date[100];
    xk::format_report_time(date, sizeof date, f.when, f.utcOffset, f.zoneName);
    xk::writeSignalLogEntries(date);
  }
  xtr_FNC_retcode(xk::fn::xcsPVDR.exitId(), 0);
  g_active = 0;
  return 0;
}

xecReturnCode xcsBuildDumpPtr(xcsDumpList** listAddress, uint32_t operation, const char* label,
                              const void* address, uint16_t length) {
  xk::FunctionTrace trace(xk::fn::xcsBuildDumpPtr);
  XIHT* t = xihQueryThreadEntry();
  switch (operation) {
    case xcsDUMP_FREE:
      if (listAddress != nullptr && *listAddress != nullptr)
        xcsFreeMem(xk::component::kCommonServices, *listAddress);
      if (t != nullptr) t->xihDumpList = 0;
      return trace.exit(0);
    case xcsDUMP_NEW: {
      void* p = nullptr;
      xecReturnCode rc = xcsGetMem(xk::fn::xcsBuildDumpPtr, sizeof(xcsDumpList), 0, &p);
      if (rc != 0 || p == nullptr) {
        xcsPVDR(xk::fn::xcsBuildDumpPtr, 2, rc, xk::emptyInserts(), nullptr, 0);
        return trace.exit(xecF_E_FAIL);
      }
      auto* list = static_cast<xcsDumpList*>(p);
      memset(list, 0, sizeof *list);
      list->area[0] = {label, address, length};
      list->count = 1;
      *listAddress = list;
      if (t != nullptr) t->xihDumpList = 1;
      return trace.exit(0);
    }
    case xcsDUMP_ADD: {
      xcsDumpList* list = listAddress != nullptr ? *listAddress : nullptr;
      if (list == nullptr) return trace.exit(xecF_E_INVALID_PARAMETER);
      if (list->count >= xcsDUMP_AREAS) return trace.exit(xecF_W_TOO_MANY_TRIPLETS);
      list->area[list->count++] = {label, address, length};
      return trace.exit(0);
    }
    default:
      return trace.exit(xecF_E_INVALID_PARAMETER);
  }
}

xecReturnCode xcsPVDRS(uint32_t probe, xecReturnCode returnCode, const XMSA* inserts, ...) {
  uint16_t component = 0, function = 0;
  XIHT* t = xihQueryThreadEntry();
  if (t != nullptr && t->xihHistoryIndex > 0) {
    uint32_t newest = t->xihTraceHistory[(t->xihHistoryIndex - 1) % XIHT_HISTORY_SLOTS];
    component = uint16_t((newest >> 10) & 0x3F);
    function = uint16_t(newest & 0x3FF);
  }
  xcsDumpList* list = nullptr;
  va_list ap;
  va_start(ap, inserts);
  for (int pair = 0; pair < 12; ++pair) {
    const void* address = va_arg(ap, const void*);
    if (address == nullptr) break;
    unsigned length = va_arg(ap, unsigned);
    xcsBuildDumpPtr(&list, list == nullptr ? xcsDUMP_NEW : xcsDUMP_ADD, "", address, uint16_t(length));
  }
  va_end(ap);
  xcsPVDR(component, function, probe, returnCode, inserts != nullptr ? *inserts : xk::emptyInserts(),
          list, 0);
  return 0;
}

void xcsAssertFailed(const char* expression, uint32_t line, const char* file) {
  report_assertion(xecSTOP_ALL, expression, line, file);
  abort();
}

uint32_t xcsAssertCFailed(const char* expression, uint32_t line, const char* file) {
  report_assertion(kUnexpectedError, expression, line, file);
  return kUnexpectedError;
}

xecReturnCode xcsReportError(uint16_t, uint16_t, uint32_t, const char* path, uint16_t) {
  xk::FunctionTrace trace(xk::fn::xcsReportError);
  xcsOpenlog("Telvaran", LOG_CONS, LOG_USER, nullptr);
  xcsSyslog(LOG_ERR, nullptr, "PVDR record created in %s", path);
  return trace.exit(0);
}

}  // extern "C"
