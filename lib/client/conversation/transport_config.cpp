// Transport and channel configuration: the TCP, LU 6.2 and CHANNELS stanzas of "qm.ini" and
// the listener program's options.
#include "transport_config.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "conversation.h"
#include "option_parser.h"
#include "qm_services.h"
#include "return_codes.h"
#include "startup.h"
#include "trace.h"
#include "xk_config.h"

namespace {

// Each letter takes an argument, but cciParseListenerParms acts only on m, t, b and p; the others
// fall to its default case and are refused.
constexpr char kListenerOptions[] = "m:t:b:p:l:n:a:s:o:e:d:x:y:";

// A number as atoi reads it (leading digits), but refused outside [low, high] or on overflow.
bool readNumber(const char* text, int64_t low, int64_t high, int32_t& out) {
  if (text == nullptr) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  long long v = strtoll(text, nullptr, 10);
  if (errno == ERANGE || v < low || v > high) return false;
  out = int32_t(v);
  return true;
}

// Callers pass a null value when the key or word itself is unknown, which leaves the second insert
// empty.
void recordToken(RERR* block, const char* key, const char* value) {
  rrxError(block, rrcE_UNEXPECTED_TOKEN, 0, 0, -1, key, value ? -1 : 0, value, 0, nullptr);
}

// A NUL reached before any other character counts as blank too, so an empty string and 48 blanks
// both ask for the default queue manager.
bool isBlankName(const char* name) {
  for (size_t i = 0; i < ccxQMGR_NAME_SIZE; ++i) {
    if (name[i] == '\0') return true;
    if (name[i] != ' ') return false;
  }
  return true;
}

// The name up to its first blank, at most 48 characters.
void cutName(const char* name, char (&out)[ccxQMGR_NAME_SIZE + 1]) {
  size_t n = 0;
  while (n < ccxQMGR_NAME_SIZE && name[n] != '\0' && name[n] != ' ') ++n;
  memcpy(out, name, n);
  out[n] = '\0';
}

// Finds the ini file of the queue manager named (48 characters). A blank name asks the queue
// manager for the default one, whose name is given back in defaultName (when not null).
xecReturnCode findQueueManagerFile(const char* qmgrName, char* path, char* defaultName,
                                   bool& blank) {
  char name[ccxQMGR_NAME_SIZE];
  // The lookup works on a copy: the default name overwrites it, and ccxParseIni passes one buffer
  // as both qmgrName and defaultName.
  memcpy(name, qmgrName, sizeof name);
  blank = isBlankName(name);
  if (blank) {
    // blank is already set here, so ccxParseIni can tell a missing default queue manager from a
    // missing named one.
    if (lpiGetDefaultQmgrName(name) != 0) return xecU_E_INI_FILE_ERROR;
    if (defaultName != nullptr) memcpy(defaultName, name, sizeof name);
  }
  char cut[ccxQMGR_NAME_SIZE + 1];
  cutName(name, cut);
  return xcsGetIniFilename(cut, path);
}

// Walks the key lines of a stanza, stopping when the visitor returns false.
template <typename Visitor>
void forEachKey(xcsStanzaLine* header, xcsStanzaLine* last, Visitor visit) {
  // The walk starts after the header line, and the line given as last is still visited before the
  // walk ends.
  for (xcsStanzaLine* line = header ? header->next : nullptr; line != nullptr;
       line = line == last ? nullptr : line->next) {
    if (line->kind == xcsLINE_KEY && !visit(line->key, line->value)) return;
  }
}

// Only the value is upper-cased, so c must be a capital letter. A null or empty value does not
// match.
bool startsWith(const char* value, char c) {
  return value != nullptr && toupper((unsigned char)value[0]) == c;
}

// A numeric key of a stanza: range-checked, then stored only while the field is unset.
bool fillNumber(RERR* block, const char* key, const char* value, int64_t low, int64_t high,
                int32_t& field) {
  int32_t v;
  if (!readNumber(value, low, high, v)) {
    recordToken(block, key, value);
    return false;
  }
  // -1 marks an unset field. A port given on the command line therefore wins over the file, and
  // the first of two equal keys wins; the file's value is range-checked even when it is not used.
  if (field == -1) field = v;
  return true;
}

constexpr int64_t kMaxCount = 999999999;

// The integer keys of the CHANNELS stanza and their ranges.
struct ChannelsKey {
  const char* key;
  int32_t cccChannelConfig::*field;
  int64_t low;
  int64_t high;
};
// The MaxInitiators limit works out as (65535 - 72) / 64 = 1022: 72 + 1022 * 64 is 65480, while
// one more slot would give 65544 and no longer fit a u16.
constexpr ChannelsKey kChannelsKeys[] = {
    {"MaxChannels", &cccChannelConfig::maxChannels, 1, 65535},
    {"MaxActiveChannels", &cccChannelConfig::maxActiveChannels, 1, 65535},
    {"MaxTries", &cccChannelConfig::maxTries, 0, kMaxCount},
    {"MaxTriesIntvl", &cccChannelConfig::maxTriesInterval, 0, kMaxCount},
    {"ChinitDiscint", &cccChannelConfig::chinitDiscint, 0, kMaxCount},
    // Initiator slots of 64 bytes follow a 72-byte header; the first entry offset is a u16.
    {"MaxInitiators", &cccChannelConfig::maxInitiators, 1, (65535 - 72) / 64},
    {"AdoptNewMCATimeout", &cccChannelConfig::adoptNewMCATimeout, 0, kMaxCount}};

// Stores one key of the stanza and returns false, with the token recorded, to end the walk. Unlike
// fillNumber it overwrites, so the last of two equal keys wins.
bool channelsKey(cccChannelConfig& cfg, RERR* block, const char* key, const char* value) {
  for (const ChannelsKey& k : kChannelsKeys) {
    if (strcasecmp(key, k.key) != 0) continue;
    int32_t v;
    if (!readNumber(value, k.low, k.high, v)) {
      recordToken(block, key, value);
      return false;
    }
    cfg.*k.field = v;
    // applyChannelDefaults later fills maxActiveChannels from maxChannels, after which the number
    // alone no longer shows whether the file gave it.
    if (k.field == &cccChannelConfig::maxActiveChannels) cfg.maxActiveGiven = 1;
    return true;
  }
  // The presence of the key is enough to clear the field; its value is not looked at.
  if (strcasecmp(key, "RetryAll") == 0) {
    cfg.retryAll = 0;
  } else if (strcasecmp(key, "Convert") == 0) {
    if (startsWith(value, 'N')) cfg.convert = 0;
  } else if (strcasecmp(key, "XKIBindType") == 0) {
    if (value != nullptr && strcasecmp(value, "STANDARD") == 0) {
      cfg.bindType = 0;
    } else if (value != nullptr && strcasecmp(value, "FASTPATH") == 0) {
      cfg.bindType = 1;
    } else {
      recordToken(block, key, value);
      return false;
    }
  } else if (strcasecmp(key, "AdoptNewMCA") == 0 || strcasecmp(key, "AdoptNewMCACheck") == 0) {
    bool check = strcasecmp(key, "AdoptNewMCACheck") == 0;
    // ParseList upper-cases and splits its text in place, so it gets a copy and the stanza line
    // stays as read. A null value becomes an empty list, which gives no bits.
    char text[xcsSTANZA_LINE_MAX + 1];
    snprintf(text, sizeof text, "%s", value ? value : "");
    uint16_t bits = 0;
    if (ParseList(check ? cccAdoptNewMCACheckWords : cccAdoptNewMCAWords, text, &bits, block))
      return false;
    (check ? cfg.adoptNewMCACheck : cfg.adoptNewMCA) = bits;
  } else {
    recordToken(block, key, nullptr);
    return false;
  }
  return true;
}

// A negative field means that the file gave no value, so the caller must have preset these fields
// to -1. maxChannels has to be settled first: with MaxChannels 200 and no MaxActiveChannels, both
// become 200.
void applyChannelDefaults(cccChannelConfig& cfg) {
  if (cfg.maxChannels < 0) cfg.maxChannels = 100;
  if (cfg.maxActiveChannels < 0) cfg.maxActiveChannels = cfg.maxChannels;
  if (cfg.maxTries < 0) cfg.maxTries = 2;
  if (cfg.maxTriesInterval < 0) cfg.maxTriesInterval = 1;
  if (cfg.chinitDiscint < 0) cfg.chinitDiscint = 600;
  if (cfg.maxInitiators < 0) cfg.maxInitiators = 3;
  if (cfg.bindType < 0) cfg.bindType = 0;
  if (cfg.adoptNewMCATimeout < 0) cfg.adoptNewMCATimeout = 60;
}

// The program name of a listener command line, for the usage message.
const char* programName(int argc, char** argv) { return argc > 0 ? argv[0] : ""; }

}  // namespace

// ALL is the sum of SDR, SVR, RCVR and CLUSRCVR (0x1 + 0x2 + 0x4 + 0x8 = 0xF) and leaves out
// FASTPATH, which must be named as well. The null word ends the table for ParseList.
const cccListWord cccAdoptNewMCAWords[] = {{"NO", 0x0},   {"SVR", 0x2},       {"SDR", 0x1},
                                           {"RCVR", 0x4}, {"CLUSRCVR", 0x8},  {"FASTPATH", 0x10},
                                           {"ALL", 0xF},  {nullptr, 0}};
const cccListWord cccAdoptNewMCACheckWords[] = {
    {"QM", 0x2}, {"ADDRESS", 0x4}, {"NAME", 0x8}, {"ALL", 0xFFFF}, {nullptr, 0}};

// Ors together the values of the listed words: "svr, rcvr" gives 0x2 | 0x4 = 0x6, and an empty
// list 0. After an unknown word, out still holds the bits of the words before it, so callers must
// check the result first.
xecReturnCode ParseList(const cccListWord* table, char* text, uint16_t* out, RERR* errorBlock) {
  *out = 0;
  // The table words are in capitals and compared exactly, so this makes the list case-insensitive.
  cccUpper(text, uint32_t(strlen(text)));
  char* save = nullptr;
  for (char* word = strtok_r(text, " ,", &save); word != nullptr;
       word = strtok_r(nullptr, " ,", &save)) {
    const cccListWord* entry = table;
    while (entry->word != nullptr && strcmp(entry->word, word) != 0) ++entry;
    if (entry->word == nullptr) {
      recordToken(errorBlock, word, nullptr);
      return rrcE_UNEXPECTED_TOKEN;
    }
    *out |= entry->value;
  }
  return 0;
}

// Fills the field only while it holds the unset mark -1, so an earlier setting stays.
void getint(int32_t* field, const char* value) {
  if (*field == -1 && value != nullptr) *field = atoi(value);
}

// A first byte of 0xFF marks the field as unset. The result is blank padded without a NUL: "ABC"
// in a width of 8 is followed by five blanks.
void getstr(char* field, uint32_t width, const char* value) {
  if ((uint8_t)field[0] != 0xFF || value == nullptr) return;
  size_t n = strnlen(value, width);
  memcpy(field, value, n);
  memset(field + n, ' ', width - n);
}

// Uses the same unset mark as getstr, but the result is NUL-terminated and so holds at most width
// - 1 characters.
void getpsz(char* field, uint32_t width, const char* value) {
  if ((uint8_t)field[0] != 0xFF || value == nullptr || width == 0) return;
  snprintf(field, width, "%s", value);
}

// 0xFFFF is the unset mark. Text that is not hexadecimal leaves the field untouched, because the
// number is read into a local first.
void gethex(uint16_t* field, const char* value) {
  unsigned short v;
  if (*field == 0xFFFF && value != nullptr && sscanf(value, "%hx", &v) == 1) *field = v;
}

uint32_t cciTcpParseIni(void* target, xcsStanzaLine*, xcsStanzaLine* header,
                        xcsStanzaLine* last) {
  auto* t = static_cast<cccStanzaTarget*>(target);
  if (strcasecmp(header->key, "TCP") != 0) return xcsBROWSE_DROP_ABANDON;
  CCXP* parms = t->parms;
  // Once the stanza is found, keep-alive is off unless a value starting with Y turns it on. Port
  // and backlog differ: they keep a value set before.
  parms->u.tcp.keepAlive = 0;
  forEachKey(header, last, [&](const char* key, const char* value) {
    if (strcasecmp(key, "Port") == 0)
      return fillNumber(t->errorBlock, key, value, 0, 65535, parms->u.tcp.port);
    if (strcasecmp(key, "ListenerBacklog") == 0)
      return fillNumber(t->errorBlock, key, value, 0, 65535, parms->u.tcp.backlog);
    if (strcasecmp(key, "KeepAlive") == 0) {
      if (startsWith(value, 'Y')) parms->u.tcp.keepAlive = 1;
      return true;
    }
    recordToken(t->errorBlock, key, nullptr);
    return false;
  });
  // The result is the same after a bad key; the failure travels in the error block, whose reason
  // ccxParseIni returns.
  return xcsBROWSE_KEEP_STOP;
}

uint32_t cciLu62ParseIni(void* target, xcsStanzaLine*, xcsStanzaLine* header,
                         xcsStanzaLine* last) {
  auto* t = static_cast<cccStanzaTarget*>(target);
  // The stanza has two spellings, so ccxParseIni browses without a stanza name and other stanzas
  // are passed over here.
  if (strcasecmp(header->key, "LU6.2") != 0 && strcasecmp(header->key, "LU62") != 0)
    return xcsBROWSE_KEEP_NEXT;
  // No key is accepted in this stanza: the first one found is recorded as unexpected and ends the
  // walk.
  forEachKey(header, last, [&](const char* key, const char*) {
    recordToken(t->errorBlock, key, nullptr);
    return false;
  });
  return xcsBROWSE_KEEP_STOP;
}

uint32_t cciGetConfigCallback(void* target, xcsStanzaLine*, xcsStanzaLine* header,
                              xcsStanzaLine* last) {
  // cccGetConfig leaves parms null in the target, so only config and errorBlock may be used here.
  auto* t = static_cast<cccStanzaTarget*>(target);
  if (strcasecmp(header->key, "CHANNELS") != 0) return xcsBROWSE_DROP_ABANDON;
  forEachKey(header, last, [&](const char* key, const char* value) {
    return channelsKey(*t->config, t->errorBlock, key, value);
  });
  return xcsBROWSE_KEEP_STOP;
}

// Fills the transport fields that the command line left unset from the ini file. The error block
// must come in with reason 0, because its reason is the final result and an old one would be
// returned as this call's failure.
xecReturnCode ccxParseIni(CCXP* parms, RERR* errorBlock) {
  char path[xcsINI_PATH_SIZE];
  bool client = parms->qmgrName[0] == '*';
  bool blank = false;
  xecReturnCode rc;
  if (client) {
    snprintf(path, sizeof path, "%s", XK_DATA_ROOT "/qm.ini");
    rc = 0;
  } else {
    // A blank name in parms is replaced by the default queue manager's name when the lookup finds
    // one.
    rc = findQueueManagerFile(parms->qmgrName, path, parms->qmgrName, blank);
  }
  if (rc != 0) {
    xecReturnCode reason = blank ? rrcE_DEF_Q_MGR_DOES_NOT_EXIST : rrcE_Q_MGR_DOES_NOT_EXIST;
    rrxError(errorBlock, reason, 0, 0, ccxQMGR_NAME_SIZE, parms->qmgrName, 0, nullptr, 0,
             nullptr);
    return reason;
  }
  cccStanzaTarget target = {parms, nullptr, errorBlock};
  if (parms->transportType == ccxTRANSPORT_LU62) {
    rc = xcsBrowseIniCallback(path, xcsBROWSE_READ, &target, nullptr, cciLu62ParseIni);
  } else if (parms->transportType == ccxTRANSPORT_TCP) {
    rc = xcsBrowseIniCallback(path, xcsBROWSE_READ, &target, "TCP", cciTcpParseIni);
  } else {
    rrxError(errorBlock, rrcE_NO_PROTOCOL_SPECIFIED, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rrcE_NO_PROTOCOL_SPECIFIED;
  }
  // A client can run without the file, so a missing file counts as a missing stanza. For a queue
  // manager it stays a failure.
  if (client && rc == xecU_E_INI_FILE_NOT_FOUND) rc = xecU_W_KEY_NOT_FOUND;
  if (rc == xecU_W_KEY_NOT_FOUND) {
    xtr_text("QM.INI stanza not found");
    rc = 0;
  } else if (rc != 0) {
    rrxError(errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  // The default comes last, after the command line and the file have both had their chance to set
  // the backlog.
  if (parms->transportType == ccxTRANSPORT_TCP && parms->u.tcp.backlog == -1)
    parms->u.tcp.backlog = 100;
  return errorBlock->reason;
}

xecReturnCode cccGetConfig(const char* qmgrName, cccChannelConfig* config, RERR* errorBlock) {
  // A loaded configuration is not read again. A browse that fails returns before loaded is set, so
  // the next call tries once more.
  if (config->loaded) return 0;
  char path[xcsINI_PATH_SIZE];
  bool blank = false;
  xecReturnCode rc = qmgrName[0] == '*' ? xcsGetIniFilename(nullptr, path)
                                        : findQueueManagerFile(qmgrName, path, nullptr, blank);
  if (rc != 0) {
    rrxError(errorBlock, rrcE_Q_MGR_DOES_NOT_EXIST, 0, 0, ccxQMGR_NAME_SIZE, qmgrName, 0, nullptr,
             0, nullptr);
    return rrcE_Q_MGR_DOES_NOT_EXIST;
  }
  // Both bit masks are set before the browse so that the stanza can replace them. 13 is 0x8 + 0x4
  // + 0x1: the bits of NAME and ADDRESS, without QM, and a bit that of the table's words only ALL
  // includes.
  config->adoptNewMCA = 0;
  config->adoptNewMCACheck = 13;
  cccStanzaTarget target = {nullptr, config, errorBlock};
  rc = xcsBrowseIniCallback(path, xcsBROWSE_READ, &target, "CHANNELS", cciGetConfigCallback);
  if (rc != 0 && rc != xecU_W_KEY_NOT_FOUND) {
    rrxError(errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  if (rc == xecU_W_KEY_NOT_FOUND) xtr_text("QM.INI stanza not found");
  applyChannelDefaults(*config);
  config->loaded = 1;
  return errorBlock->reason;
}

// Parses the listener's options into parms. The caller must preset transportType to 0xFFFF for -t
// to be acted on, and port and backlog to -1 if ccxParseIni is to fill those not given.
xecReturnCode cciParseListenerParms(int argc, char** argv, CCXP* parms, RERR* errorBlock) {
  const char* program = programName(argc, argv);
  auto usage = [&] {
    rrxError(errorBlock, rrcW_BAD_LISTENER_PARM_FORMAT, 0, 0, -1, program, 0, nullptr, 0,
             nullptr);
    return rrcW_BAD_LISTENER_PARM_FORMAT;
  };
  if (argc == 2 && strcmp(argv[1], "?") == 0) return usage();
  optind = 0;  // each call parses its own command line from the start
  for (;;) {
    int option = xugGetOpt(argc, argv, kListenerOptions);
    if (option == -1) break;
    // Worked out anew for each option, so -t must come before -p and -b unless the caller preset
    // the type: "-p 1414 -t TCP" ends with rrcE_NO_PROTOCOL_SPECIFIED.
    bool tcp = parms->transportType == ccxTRANSPORT_TCP;
    bool accepted = true;
    switch (option) {
      case 'm': {
        // The name is cut to 48 characters and blank padded, with no NUL, as isBlankName and
        // cutName can read it.
        size_t n = strnlen(xugoptarg, ccxQMGR_NAME_SIZE);
        memcpy(parms->qmgrName, xugoptarg, n);
        memset(parms->qmgrName + n, ' ', ccxQMGR_NAME_SIZE - n);
        break;
      }
      case 't':
        // Once the type is known, a further -t is ignored without looking at its value.
        if (parms->transportType != 0xFFFF) break;
        // Only three characters are compared, in either case, so "tcpip" is accepted as well.
        if (strncasecmp(xugoptarg, "TCP", 3) == 0) {
          parms->transportType = ccxTRANSPORT_TCP;
          break;
        }
        rrxError(errorBlock, rrcE_UNRECOGNISED_PROTOCOL, 0, 0, int32_t(strnlen(xugoptarg, 10)),
                 xugoptarg, 0, nullptr, 0, nullptr);
        // Writing the failure now clears the block's reason, which lets usage() record its
        // message; otherwise the first failure would be kept and the usage text lost.
        rrxReportError(xcsIC_SYSTEM_SUBPOOL, errorBlock, rrxDEST_ERROR_LOG);
        usage();
        return rrcE_UNRECOGNISED_PROTOCOL;
      case 'p':
        // The transport is tested first, so u.tcp is written only when TCP was chosen.
        accepted = tcp && readNumber(xugoptarg, 0, 65535, parms->u.tcp.port);
        break;
      case 'b':
        accepted = tcp && readNumber(xugoptarg, 0, 65535, parms->u.tcp.backlog);
        break;
      default:
        accepted = false;
    }
    if (!accepted) {
      // With no transport chosen yet, the missing protocol is reported as the cause instead of the
      // usage message.
      if (parms->transportType != 0xFFFF) return usage();
      rrxError(errorBlock, rrcE_NO_PROTOCOL_SPECIFIED, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
      return rrcE_NO_PROTOCOL_SPECIFIED;
    }
  }
  // Words left over after the options are refused, since the listener takes options only.
  if (xugoptind < argc) return usage();
  return 0;
}
