// Browses of the machine-wide ini file for the command programs: the default queue manager,
// the workload-exit mode and a queue manager's status, each read (or changed) by its callback.
#include "ini_callbacks.h"

#include <string.h>

#include "error_log.h"
#include "names.h"
#include "qm_details.h"
#include "subpool_handles.h"
#include "trace.h"

namespace {

// The browse's answer when the file has no stanza of the requested kind. The callers below treat
// it as an ordinary outcome and don't report it.
constexpr xecReturnCode kNoStanza = 0x10006164;
constexpr xecReturnCode kUnexpected = 0x20800893;
constexpr xecReturnCode kUnknownKey = 0x10007075, kBadValue = 0x10007076;
constexpr xecReturnCode kQuiet[] = {0x40406109, 0x40406110, 0x20800817, 0x20800836, kUnexpected};
constexpr uint32_t kErrorLog = 0xF0000002u;

// The position is the status number, used both for writing and for reading: 0 is "Running" and 2
// is "EndedImmediately". Reordering the words would change the meaning of the numbers callers
// pass.
const char* const kStatusWords[] = {"Running", "Ended", "EndedImmediately", "EndedPreemptive",
                                    "EndedUnexpectedly"};
constexpr uint32_t kStatusCount = sizeof kStatusWords / sizeof kStatusWords[0];

bool is_key(const xcsStanzaLine* line, const char* key) {
  return line->kind == xcsLINE_KEY && strcmp(line->key, key) == 0;
}

bool has_value(const xcsStanzaLine* line) { return line->value != nullptr && line->value[0] != '\0'; }

// The lines of one stanza after its header.
template <typename Visit>
void for_each_line(xcsStanzaLine* header, xcsStanzaLine* last, Visit visit) {
  // The header being its own last line means an empty stanza; following next from there would
  // leave it. In the loop, last is visited before the walk ends, and a visitor that returns false
  // ends it sooner.
  if (header == last) return;
  for (xcsStanzaLine* line = header->next; line != nullptr; line = line->next) {
    if (!visit(line) || line == last) return;
  }
}

// A browse that did not end well: the code the helpers return, with a report unless the
// failure was reported where it happened.
xecReturnCode browse_failure(xecReturnCode rc, xk::XkFunction function) {
  for (xecReturnCode quiet : kQuiet)
    if (rc == quiet) return kUnexpected;
  zutDoPVDROnCSError(rc, function.component, function.number, 0, nullptr);
  return kUnexpected;
}

// Used when a callback is given a stanza it wasn't meant for. It files the report and returns the
// code for the callback to store in its result.
xecReturnCode wrong_stanza(xk::XkFunction function) {
  zutPVDROnZError(function.component, function.number, 0, nullptr);
  return kUnexpected;
}

// A key line that replaces every line of that key in the stanza.
bool replace_key(xcsStanzaLine* header, const char* key, const char* value) {
  xcsDeleteIniAttribute(key, header);
  return xcsAddNewIniAttribute(header, key, value) != nullptr;
}

void log_message(const zutExitPropertiesBrowse* b, xecReturnCode id, const xcsStanzaLine* line) {
  XMSA x = {};
  memcpy(x.eyecatcher, "XMSA", 4);
  x.arith1 = line->lineNumber;
  x.comment1 = b->path;
  x.comment2 = line->key;
  // The third text insert is filled only for a bad value. An unknown-key message leaves it null
  // from the zeroed structure.
  if (id == kBadValue) x.comment3 = line->value != nullptr ? line->value : "";
  xcsDisplayMessageForSubpool(b->subpool, id, x, kErrorLog);
}

}  // namespace

extern "C" {

// Depending on the mode, replaces the Name line, drops the stanza or reads the name. The return
// value tells the browse what to do with the stanza, while success or failure travels separately
// in b->result.
uint32_t zutDefQMCallback(void* browse, xcsStanzaLine*, xcsStanzaLine* header,
                          xcsStanzaLine* last) {
  auto* b = static_cast<zutDefQMBrowse*>(browse);
  if (strcmp(header->key, "DefaultQueueManager") != 0) {
    b->result = wrong_stanza(xk::fn::zutDefQMCallback);
    return zutINI_STOP;
  }
  switch (b->mode) {
    case zutDEFQM_REPLACE:
      if (!replace_key(header, "Name", b->newName)) b->result = kUnexpected;
      return zutINI_KEEP;
    case zutDEFQM_DROP:
      return zutINI_DROP;
    default:
      break;
  }
  for_each_line(header, last, [b](xcsStanzaLine* line) {
    if (line->kind == xcsLINE_COMMENT) return true;
    // The length is checked before the strcpy below. Comments are passed over, but any other line
    // that isn't a usable Name makes the whole stanza bad and ends the walk.
    if (!is_key(line, "Name") || !has_value(line) || strlen(line->value) > zutQM_FIELD_LENGTH) {
      b->result = zutRC_BAD_DEFAULT_QM;
      return false;
    }
    strcpy(b->name, line->value);
    // Counting instead of stopping at the first Name lets zutObtainDefaultQMName refuse a stanza
    // with two of them, or with none.
    ++b->names;
    return true;
  });
  return zutINI_STOP;
}

// Puts the default queue manager's name in field. A pathBuffer, if given, receives the ini file's
// path and needs room for xcsINI_PATH_SIZE bytes; otherwise a local buffer serves. Distinct codes
// separate a missing stanza, an unusable one and a name that fails the validity check.
xecReturnCode zutObtainDefaultQMName(char* field, char* pathBuffer) {
  xk::FunctionTrace trace(xk::fn::zutObtainDefaultQMName);
  char ownPath[xcsINI_PATH_SIZE];
  char* path = pathBuffer != nullptr ? pathBuffer : ownPath;
  xecReturnCode rc = xcsGetIniFilename(nullptr, path);
  if (rc != 0) return trace.exit(browse_failure(rc, xk::fn::zutObtainDefaultQMName));
  zutDefQMBrowse b = {};
  b.mode = zutDEFQM_READ;
  rc = xcsBrowseIniCallback(path, xcsBROWSE_READ, &b, "DefaultQueueManager", zutDefQMCallback);
  if (rc == kNoStanza) return trace.exit(zutRC_NO_DEFAULT_QM);
  if (rc != 0) return trace.exit(browse_failure(rc, xk::fn::zutObtainDefaultQMName));
  // Tested before the count because a bad line ends the walk early, which leaves b.names
  // incomplete.
  if (b.result != 0) return trace.exit(b.result);
  if (b.names != 1) return trace.exit(zutRC_BAD_DEFAULT_QM);
  zutCvtXKNameFromStr(b.name, field, zutQM_FIELD_LENGTH);
  if (zutCheckValidName(field, 0, 0, nullptr) != 0) return trace.exit(zutRC_INVALID_DEFAULT_QM);
  return trace.exit(0);
}

// Reads CLWLMode from the stanza. The first bad line is logged, sets the result and stops the
// browse; otherwise the stanza is kept as it is.
uint32_t zutExitPropertiesCB(void* browse, xcsStanzaLine*, xcsStanzaLine* header,
                             xcsStanzaLine* last) {
  auto* b = static_cast<zutExitPropertiesBrowse*>(browse);
  for_each_line(header, last, [b](xcsStanzaLine* line) {
    if (line->kind != xcsLINE_KEY) return true;
    if (!is_key(line, "CLWLMode")) {
      log_message(b, kUnknownKey, line);
      b->result = zutRC_BAD_EXIT_PROPERTIES;
      return false;
    }
    // A key with no value counts as not given: it isn't an error, it isn't counted in seen, and
    // the mode stays as it was.
    if (!has_value(line)) return true;
    bool fast = strcmp(line->value, "FAST") == 0, safe = strcmp(line->value, "SAFE") == 0;
    // The comparison is exact, so "fast" in lower case is refused. The count lives in the browse
    // record and not in this call, so a second value is refused even if it comes from another
    // stanza.
    if (b->seen > 0 || (!fast && !safe)) {
      log_message(b, kBadValue, line);
      b->result = zutRC_BAD_EXIT_PROPERTIES;
      return false;
    }
    b->mode = fast ? 1 : 0;
    ++b->seen;
    return true;
  });
  return b->result != 0 ? zutINI_STOP : zutINI_KEEP;
}

// The mode is 1 for FAST and 0 for SAFE. It is set to 0 before anything can fail, so the caller
// has a defined mode after an error too.
xecReturnCode zutObtainWLMExitMode(HSUBPOOL subpool, uint32_t* mode) {
  xk::FunctionTrace trace(xk::fn::zutObtainWLMExitMode);
  *mode = 0;
  char path[xcsINI_PATH_SIZE];
  xecReturnCode rc = xcsGetIniFilename(nullptr, path);
  if (rc != 0) return trace.exit(browse_failure(rc, xk::fn::zutObtainWLMExitMode));
  zutExitPropertiesBrowse b = {};
  b.subpool = subpool;
  b.path = path;
  rc = xcsBrowseIniCallback(path, xcsBROWSE_READ, &b, "ExitProperties", zutExitPropertiesCB);
  // Having no ExitProperties stanza is normal and leaves the mode at 0.
  if (rc == kNoStanza) return trace.exit(0);
  if (rc != 0) return trace.exit(browse_failure(rc, xk::fn::zutObtainWLMExitMode));
  // A valid line may have set b.mode before a later one was refused, so the mode is passed on only
  // when the whole read was good.
  if (b.result == 0) *mode = b.mode;
  return trace.exit(b.result);
}

uint32_t zutQMStatusCallback(void* browse, xcsStanzaLine*, xcsStanzaLine* header,
                             xcsStanzaLine* last) {
  auto* b = static_cast<zutQMStatusBrowse*>(browse);
  if (strcmp(header->key, "QueueManagerStatus") != 0) {
    b->result = kUnexpected;
    return zutINI_STOP;
  }
  if (b->mode == zutSTATUS_DROP) return zutINI_DROP;
  if (b->mode == zutSTATUS_REPLACE) {
    // A stanza with no lines after its header has no status to replace. It is dropped, and the
    // result is the same as if it hadn't been there.
    if (header == last || header->next == nullptr) {
      b->result = kNoStanza;
      return zutINI_DROP;
    }
    // Checked before the number is used as an index: 4 selects "EndedUnexpectedly", while 5 is
    // refused and the stanza's lines aren't touched.
    if (b->status >= kStatusCount) {
      b->result = zutRC_BAD_STATUS_VALUE;
      return zutINI_STOP;
    }
    if (!replace_key(header, "CurrentStatus", kStatusWords[b->status])) b->result = kUnexpected;
    return zutINI_KEEP;
  }
  // Reading looks at just the first line after the header. Anything else in that place, even a
  // comment, gives zutRC_BAD_STATUS_LINE.
  const xcsStanzaLine* line = header != last ? header->next : nullptr;
  if (line == nullptr || !is_key(line, "CurrentStatus") || !has_value(line)) {
    b->result = zutRC_BAD_STATUS_LINE;
    return zutINI_STOP;
  }
  // The failure is assumed first and cleared on a match, so an unknown word needs no separate
  // branch. "Ended" matches at s = 1, which sets the status to 1 and the result to 0.
  b->result = zutRC_BAD_STATUS_VALUE;
  for (uint32_t s = 0; s < kStatusCount; ++s) {
    if (strcmp(line->value, kStatusWords[s]) == 0) {
      b->status = s;
      b->result = 0;
    }
  }
  return zutINI_STOP;
}

}  // extern "C"
