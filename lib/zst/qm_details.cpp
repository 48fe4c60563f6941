// The machine-wide ini file read for a client: the default prefix ("AllQueueManagers"), the
// default queue manager, and one queue manager's prefix and directory ("QueueManager").
#include "qm_details.h"

#include <cstdio>
#include <cstring>

#include "error_log.h"
#include "pvdr.h"
#include "qm_services.h"
#include "startup.h"
#include "trace.h"
#include "xkc.h"

namespace {

constexpr xecReturnCode kUnknownKey = 0x10007075, kBadValue = 0x10007076,
                        kMissingKey = 0x20007006;
constexpr xecReturnCode kUnexpectedRc = 0x20006118, kUnexpectedSystemRc = 0x20006119;
constexpr xecReturnCode kReadFailed = 0x893;
constexpr xecReturnCode kEnvVarNotFound = 0x20006193;
// Codes that are handed back to the caller without a further report. The list has to hold
// lpiUNEXPECTED_ERROR itself, so that a failure already turned into that code isn't reported a
// second time.
constexpr xecReturnCode kPassThrough[] = {kEnvVarNotFound, 0x40406109, 0x40406110, 0x20800817,
                                          0x20800836, lpiUNEXPECTED_ERROR};
// Answers of the stanza readers to the browse. kStop is given once the wanted queue manager's
// stanza has been found; the readers answer kGoOn in their other cases, including after a bad
// line.
constexpr uint32_t kGoOn = 8, kStop = 9;
constexpr int kModeDetails = 2;

// A failed call of another service, reported under the function that made it: that
// function's number stands as the probe.
void reportServiceError(xecReturnCode rc, xk::XkFunction function) {
  zutDoPVDROnCSError(rc, function.component, function.number, 0, nullptr);
}

bool passedThrough(xecReturnCode rc) {
  for (xecReturnCode p : kPassThrough) {
    if (rc == p) return true;
  }
  return false;
}

XMSA inserts(uint32_t arith1 = 0, const char* t1 = nullptr, const char* t2 = nullptr,
             const char* t3 = nullptr) {
  // Zeroing first leaves the inserts that a message doesn't use at 0 or null.
  XMSA x = {};
  std::memcpy(x.eyecatcher, "XMSA", 4);
  x.arith1 = arith1;
  x.comment1 = t1;
  x.comment2 = t2;
  x.comment3 = t3;
  return x;
}

void message(zutMachineIniRead* read, xecReturnCode id, XMSA x) {
  // Only the low 16 bits are kept, so 0x10007075 is stored as 0x7075. Recording a problem here
  // doesn't make the read fail: zutPreReadMachineIniFile takes its return code from the browse.
  read->result = id & 0xFFFF;
  xcsDisplayMessageForSubpool(read->subpool, id, x, 0xF0000002u);
}

void unknownKey(zutMachineIniRead* read, const xcsStanzaLine* line) {
  message(read, kUnknownKey, inserts(line->lineNumber, read->path, line->key));
}

void badValue(zutMachineIniRead* read, const xcsStanzaLine* line) {
  // A key without a value is shown with an empty string, so the third text insert isn't null.
  message(read, kBadValue,
          inserts(line->lineNumber, read->path, line->key, line->value ? line->value : ""));
}

// Copies a value of at most max characters; false (nothing copied) when there is none or it is
// longer.
bool keep(const xcsStanzaLine* line, char* out, size_t max) {
  // The limit excludes the terminator, so out must have max + 1 bytes: with a limit of 48, a value
  // of 48 characters fits a 49-byte field and one of 49 is refused.
  if (line->value == nullptr || line->value[0] == '\0' || std::strlen(line->value) > max)
    return false;
  std::strcpy(out, line->value);
  return true;
}

bool is(const xcsStanzaLine* line, const char* key) {
  return line->kind == xcsLINE_KEY && std::strcmp(line->key, key) == 0;
}

void copyOut(char* out, const char* value) {
  // A null out means the caller doesn't want that value. There is no length check here, so the
  // destination must be as large as the field being copied.
  if (out != nullptr) std::strcpy(out, value);
}

}  // namespace

uint32_t zutAllQMStanzaReadCB(zutMachineIniRead* read, xcsStanzaLine* header) {
  if (std::strcmp(header->key, "AllQueueManagers") != 0) {
    reportServiceError(kUnexpectedRc, xk::fn::zutAllQMStanzaReadCB);
    return kGoOn;
  }
  int prefixes = 0;
  for (xcsStanzaLine* line = header->next; line != nullptr; line = line->next) {
    if (line->kind == xcsLINE_COMMENT) continue;
    if (line->kind != xcsLINE_KEY) return kGoOn;
    if (is(line, "DefaultPrefix")) {
      if (!keep(line, read->defaultPrefix, zutPREFIX_MAX)) {
        badValue(read, line);
        return kGoOn;
      }
      // Counted rather than accepted at once, because a second DefaultPrefix overwrites the first.
      // The count lets the end of the function tell one clear answer from several.
      ++prefixes;
    } else if (!is(line, "DefaultFilePrefix") && !is(line, "ConvEBCDICNewline")) {
      unknownKey(read, line);
      return kGoOn;
    }
  }
  if (prefixes != 1) read->defaultPrefix[0] = '\0';  // none, or more than one: no prefix
  return kGoOn;
}

// Takes the Name value as the default queue manager. If the key is repeated, the later value
// replaces the earlier one; lines that aren't keys are passed over.
uint32_t zutDefaultQMStanzaReadCB(zutMachineIniRead* read, xcsStanzaLine* header) {
  for (xcsStanzaLine* line = header->next; line != nullptr; line = line->next) {
    if (line->kind != xcsLINE_KEY) continue;
    if (!is(line, "Name")) {
      unknownKey(read, line);
      return kGoOn;
    }
    if (!keep(line, read->defaultName, zutQM_NAME_MAX)) {
      badValue(read, line);
      return kGoOn;
    }
  }
  return kGoOn;
}

// Fills prefix and directory from the stanza whose Name equals wantedName. Name has to come before
// the other keys: until it has matched, Prefix and Directory fall through to the unknown-key
// branch, because nothing yet shows whose stanza this is.
uint32_t zutQMStanzaReadCB(zutMachineIniRead* read, xcsStanzaLine* header) {
  bool selected = false;
  for (xcsStanzaLine* line = header->next; line != nullptr; line = line->next) {
    if (line->kind != xcsLINE_KEY) continue;
    if (is(line, "Name")) {
      // A different name ends the reading quietly, since other queue managers' stanzas are normal.
      // With no wantedName the comparison is against an empty string, so no non-empty Name matches
      // and no stanza is selected.
      if (line->value != nullptr && line->value[0] != '\0' && !selected &&
          std::strcmp(line->value, read->wantedName ? read->wantedName : "") != 0)
        break;  // another queue manager's stanza
      // What remains is a Name without a value, or a second Name after the match. Both are
      // reported as bad values.
      if (line->value == nullptr || line->value[0] == '\0' || selected) {
        badValue(read, line);
        break;
      }
      selected = true;
    } else if (selected && is(line, "Prefix")) {
      // A refused value isn't copied. If no earlier line supplied one, the field stays empty and
      // the check after the loop reports the key as missing.
      if (!keep(line, read->prefix, zutPREFIX_MAX)) badValue(read, line);
    } else if (selected && is(line, "Directory")) {
      if (!keep(line, read->directory, zutDIRECTORY_MAX)) badValue(read, line);
    } else {
      unknownKey(read, line);
      break;
    }
  }
  if (!selected) {
    read->prefix[0] = read->directory[0] = '\0';
    return kGoOn;
  }
  // Prefix and directory are kept as a pair. If either is empty, the message names the missing key
  // (Prefix when both are), and both are then cleared so that a caller can't combine half a
  // location with something else.
  if (read->prefix[0] == '\0' || read->directory[0] == '\0') {
    message(read, kMissingKey,
            inserts(header->lineNumber, read->path, header->key,
                    read->prefix[0] == '\0' ? "Prefix" : "Directory"));
    read->prefix[0] = read->directory[0] = '\0';
  }
  // The wanted stanza has been found, so there is no need to browse further, even when it proved
  // incomplete.
  return kStop;
}

// Hands each stanza to its reader by the header's key. A stanza of another kind, or a call without
// a header key, is answered with 0.
uint32_t zutPreMachIniCallback(void* userData, xcsStanzaLine*, xcsStanzaLine* header,
                               xcsStanzaLine*) {
  auto* read = static_cast<zutMachineIniRead*>(userData);
  if (header == nullptr || header->key == nullptr) return 0;
  if (std::strcmp(header->key, "AllQueueManagers") == 0) return zutAllQMStanzaReadCB(read, header);
  if (std::strcmp(header->key, "DefaultQueueManager") == 0)
    return zutDefaultQMStanzaReadCB(read, header);
  if (std::strcmp(header->key, "QueueManager") == 0) return zutQMStanzaReadCB(read, header);
  return 0;
}

// Locates the ini file, browses it into one zutMachineIniRead and copies out the four results. The
// outputs are written only on success, and each may be null. Success doesn't mean that a value was
// found: one that is absent comes back as an empty string, which the caller has to check.
xecReturnCode zutPreReadMachineIniFile(uint32_t mode, const char* name, char* prefix,
                                       char* directory, char* defaultPrefix, char* defaultName) {
  char path[xcsINI_PATH_SIZE] = {};
  xecReturnCode rc = xcsGetIniFilename(nullptr, path);
  if (rc != 0) {
    if (!passedThrough(rc)) reportServiceError(rc, xk::fn::zutPreReadMachineIniFile);
    return rc;
  }
  // Starting from zeros makes every text field an empty string, the sign for "not found" that the
  // readers and callers test for.
  zutMachineIniRead read = {};
  read.subpool = xcsIC_MINI_SUBPOOL;
  read.path = path;
  read.mode = mode;
  read.wantedName = name;
  rc = xcsBrowseIniCallback(path, xcsBROWSE_READ, &read, nullptr, zutPreMachIniCallback);
  // kEnvVarNotFound goes back unchanged further down. Any other browse failure becomes
  // kReadFailed, which isn't in kPassThrough, so lpiObtainQMDetails turns it into
  // lpiUNEXPECTED_ERROR.
  if (rc != 0 && rc != kEnvVarNotFound) {
    if (!passedThrough(rc)) reportServiceError(rc, xk::fn::zutPreReadMachineIniFile);
    return kReadFailed;
  }
  if (rc != 0) return rc;
  copyOut(prefix, read.prefix);
  copyOut(directory, read.directory);
  copyOut(defaultPrefix, read.defaultPrefix);
  copyOut(defaultName, read.defaultName);
  return 0;
}

// Gives the data prefix and directory of a named queue manager, or the default prefix when neither
// name is given. qmgrString takes precedence over qmgrName. Either output may be null, and an
// output that isn't asked for can't cause lpiQM_NOT_AVAILABLE.
xecReturnCode lpiObtainQMDetails(const char* qmgrName, const char* qmgrString, char* directory,
                                 char* dataPrefix) {
  xtr_FNC_entry(xk::fn::lpiObtainQMDetails.id(), 0);
  char name[zutQM_NAME_MAX + 1] = {};
  bool named = qmgrName != nullptr || qmgrString != nullptr;
  if (qmgrString != nullptr) {
    // A longer string is cut to 48 characters, the size of name less its terminator.
    std::snprintf(name, sizeof name, "%s", qmgrString);
  } else if (qmgrName != nullptr) {
    // qmgrName may be padded with blanks and need not end in NUL: the copy ends at the first
    // blank, the first NUL or 48 characters. "QM1" followed by 45 blanks gives n = 3, and the
    // zeroed array supplies the terminator.
    size_t n = 0;
    while (n < zutQM_NAME_MAX && qmgrName[n] != ' ' && qmgrName[n] != '\0') ++n;
    std::memcpy(name, qmgrName, n);
  }
  char prefix[zutPREFIX_MAX + 1] = {}, dir[zutDIRECTORY_MAX + 1] = {},
       defaultPrefix[zutPREFIX_MAX + 1] = {};
  xecReturnCode rc = zutPreReadMachineIniFile(kModeDetails, named ? name : nullptr, prefix, dir,
                                              defaultPrefix, nullptr);
  if (rc != 0 && !passedThrough(rc)) {
    reportServiceError(rc, xk::fn::lpiObtainQMDetails);
    rc = lpiUNEXPECTED_ERROR;
  }
  if (rc == 0) {
    // Without a name no stanza is selected, so dir is empty. That is why the directory is required
    // only for a named queue manager; otherwise the caller gets an empty one along with the
    // default prefix.
    const char* wantedPrefix = named ? prefix : defaultPrefix;
    if (dataPrefix != nullptr && wantedPrefix[0] == '\0') rc = lpiQM_NOT_AVAILABLE;
    else if (named && directory != nullptr && dir[0] == '\0') rc = lpiQM_NOT_AVAILABLE;
    if (rc == 0) {
      // Copying waits until both checks have passed, so on failure neither of the caller's buffers
      // is changed.
      copyOut(dataPrefix, wantedPrefix);
      copyOut(directory, dir);
    }
  }
  xtr_FNC_retcode(xk::fn::lpiObtainQMDetails.exitId(), rc);
  return rc;
}

xecReturnCode zutPVDROnZError(uint16_t component, uint32_t probe, uint32_t, void*) {
  // The probe is passed twice, once cut to 16 bits and once whole: 0x12345 goes as 0x2345 and
  // 0x12345.
  xcsPVDR(component, uint16_t(probe), probe, kUnexpectedRc, inserts(), nullptr, 0);
  return 0;
}

// Takes the error number as an argument rather than reading errno, so a caller can save it before
// other calls change it. The text joins the system's message, the function and the call; anything
// beyond 255 characters is cut.
xecReturnCode zutPVDROnOSError(int errorNumber, uint16_t component, uint32_t probe, uint32_t,
                               const char* function, const char* call) {
  char text[256];
  std::snprintf(text, sizeof text, "%s: %s: %s:", std::strerror(errorNumber),
                function ? function : "", call ? call : "");
  xcsPVDR(component, uint16_t(probe), probe, kUnexpectedSystemRc, inserts(0, text), nullptr, 0);
  return 0;
}

xecReturnCode zutDoPVDROnCSError(xecReturnCode returnCode, uint16_t component, uint32_t probe,
                                 uint32_t, void*) {
  // The failing service's own code travels as the numeric insert, while the report itself is filed
  // under kUnexpectedRc.
  xcsPVDR(component, uint16_t(probe), probe, kUnexpectedRc, inserts(returnCode), nullptr, 0);
  return 0;
}
