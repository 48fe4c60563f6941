/*
 * Describes the attributes of queue-manager objects in one table and builds and reads objects by
 * it. newObject gives an object the default of each attribute its kind has, then overrides those
 * that depend on the kind or name. Integers and texts live in separate maps keyed by selector, and
 * the accessors treat a missing entry as zero or empty. The same table serves lookups by selector
 * and by name.
 */
#include "objects.h"

#include <strings.h>

#include "names.h"

namespace xkqm {

namespace {

// kQueues covers the queues that can have storage settings of their own; kAllQueues adds aliases
// and remote definitions.
constexpr uint32_t kQueues = kLocal | kModel;
constexpr uint32_t kAllQueues = kLocal | kModel | kAlias | kRemote;

// Values for the queue manager's own integer attributes.
constexpr int32_t kQmgrCcsid = 819;
constexpr int32_t kMaxMsgLength = 4194304;

// A row added here reaches new objects of its kinds without further code. A width of 0 marks an
// integer, whose default is the number; any other width marks a text, whose default must not be
// null because newObject pads it. Lookups return the first match, so selectors and names must be
// unique.
const Attribute kAttributes[] = {
    {XKIA_APPL_TYPE, "APPL_TYPE", 0, kProcess, false, XKAT_UNIX, nullptr},
    {XKIA_CODED_CHAR_SET_ID, "CODED_CHAR_SET_ID", 0, kQmgr, false, kQmgrCcsid, nullptr},
    {XKIA_CURRENT_Q_DEPTH, "CURRENT_Q_DEPTH", 0, kLocal, false, 0, nullptr},
    {XKIA_DEF_INPUT_OPEN_OPTION, "DEF_INPUT_OPEN_OPTION", 0, kQueues, false, XKOO_INPUT_SHARED,
     nullptr},
    {XKIA_DEF_PERSISTENCE, "DEF_PERSISTENCE", 0, kAllQueues, false, XKPER_NOT_PERSISTENT, nullptr},
    {XKIA_DEF_PRIORITY, "DEF_PRIORITY", 0, kAllQueues, false, 0, nullptr},
    {XKIA_DEFINITION_TYPE, "DEFINITION_TYPE", 0, kQueues, false, XKQDT_PREDEFINED, nullptr},
    {XKIA_INHIBIT_GET, "INHIBIT_GET", 0, kLocal | kModel | kAlias, true, XKQA_GET_ALLOWED,
     nullptr},
    {XKIA_INHIBIT_PUT, "INHIBIT_PUT", 0, kAllQueues, true, XKQA_PUT_ALLOWED, nullptr},
    {XKIA_USAGE, "USAGE", 0, kQueues, false, XKUS_NORMAL, nullptr},
    {XKIA_MAX_MSG_LENGTH, "MAX_MSG_LENGTH", 0, kQueues | kQmgr, false, kMaxMsgLength, nullptr},
    {XKIA_MAX_PRIORITY, "MAX_PRIORITY", 0, kQmgr, false, 9, nullptr},
    {XKIA_MAX_Q_DEPTH, "MAX_Q_DEPTH", 0, kQueues, false, 5000, nullptr},
    {XKIA_OPEN_INPUT_COUNT, "OPEN_INPUT_COUNT", 0, kLocal, false, 0, nullptr},
    {XKIA_OPEN_OUTPUT_COUNT, "OPEN_OUTPUT_COUNT", 0, kLocal, false, 0, nullptr},
    {XKIA_NAME_COUNT, "NAME_COUNT", 0, kNamelist, false, 0, nullptr},
    {XKIA_Q_TYPE, "Q_TYPE", 0, kAllQueues, false, XKQT_LOCAL, nullptr},
    {XKIA_BACKOUT_THRESHOLD, "BACKOUT_THRESHOLD", 0, kQueues, false, 0, nullptr},
    {XKIA_TRIGGER_CONTROL, "TRIGGER_CONTROL", 0, kQueues, true, XKTC_OFF, nullptr},
    {XKIA_TRIGGER_MSG_PRIORITY, "TRIGGER_MSG_PRIORITY", 0, kQueues, true, 0, nullptr},
    {XKIA_TRIGGER_TYPE, "TRIGGER_TYPE", 0, kQueues, true, XKTT_FIRST, nullptr},
    {XKIA_TRIGGER_DEPTH, "TRIGGER_DEPTH", 0, kQueues, true, 1, nullptr},
    {XKIA_SYNCPOINT, "SYNCPOINT", 0, kQmgr, false, 1, nullptr},
    {XKIA_COMMAND_LEVEL, "COMMAND_LEVEL", 0, kQmgr, false, 500, nullptr},
    {XKIA_PLATFORM, "PLATFORM", 0, kQmgr, false, 3, nullptr},
    {XKIA_DIST_LISTS, "DIST_LISTS", 0, kQueues | kQmgr, true, 0, nullptr},
    {XKIA_CHANNEL_AUTO_DEF, "CHANNEL_AUTO_DEF", 0, kQmgr, true, 0, nullptr},
    {XKIA_CHANNEL_AUTO_DEF_EVENT, "CHANNEL_AUTO_DEF_EVENT", 0, kQmgr, true, 0, nullptr},
    {XKCA_APPL_ID, "APPL_ID", 256, kProcess, false, 0, ""},
    {XKCA_BASE_Q_NAME, "BASE_Q_NAME", 48, kAlias, false, 0, ""},
    {XKCA_COMMAND_INPUT_Q_NAME, "COMMAND_INPUT_Q_NAME", 48, kQmgr, false, 0,
     "SYSTEM.ADMIN.COMMAND.QUEUE"},
    {XKCA_DEAD_LETTER_Q_NAME, "DEAD_LETTER_Q_NAME", 48, kQmgr, false, 0,
     "SYSTEM.DEAD.LETTER.QUEUE"},
    {XKCA_ENV_DATA, "ENV_DATA", 128, kProcess, false, 0, ""},
    {XKCA_INITIATION_Q_NAME, "INITIATION_Q_NAME", 48, kQueues, false, 0, ""},
    {XKCA_PROCESS_NAME, "PROCESS_NAME", 48, kQueues | kProcess, false, 0, ""},
    {XKCA_Q_DESC, "Q_DESC", 64, kAllQueues, false, 0, ""},
    {XKCA_Q_MGR_NAME, "Q_MGR_NAME", 48, kQmgr, false, 0, ""},
    {XKCA_Q_NAME, "Q_NAME", 48, kAllQueues, false, 0, ""},
    {XKCA_REMOTE_Q_MGR_NAME, "REMOTE_Q_MGR_NAME", 48, kRemote, false, 0, ""},
    {XKCA_REMOTE_Q_NAME, "REMOTE_Q_NAME", 48, kRemote, false, 0, ""},
    {XKCA_NAMELIST_NAME, "NAMELIST_NAME", 48, kNamelist, false, 0, ""},
    {XKCA_NAMES, "NAMES", 48, kNamelist, false, 0, ""},
    {XKCA_USER_DATA, "USER_DATA", 128, kProcess, false, 0, ""},
    {XKCA_TRIGGER_DATA, "TRIGGER_DATA", 64, kQueues, true, 0, ""},
    {XKCA_XMIT_Q_NAME, "XMIT_Q_NAME", 48, kRemote, false, 0, ""},
    {XKCA_DEF_XMIT_Q_NAME, "DEF_XMIT_Q_NAME", 48, kQmgr, false, 0, ""},
    {XKCA_CHANNEL_AUTO_DEF_EXIT, "CHANNEL_AUTO_DEF_EXIT", 128, kQmgr, true, 0, ""},
};

}  // namespace

// The result points into the static table, so it stays valid and must not be freed. An unknown
// selector gives null.
const Attribute* findAttribute(int32_t selector) {
  for (const Attribute& a : kAttributes)
    if (a.selector == selector) return &a;
  return nullptr;
}

// The whole name must match, apart from case: "q_desc" finds Q_DESC, while "desc" finds nothing
// and gives null.
const Attribute* findAttribute(const std::string& name) {
  for (const Attribute& a : kAttributes)
    if (strcasecmp(a.name, name.c_str()) == 0) return &a;
  return nullptr;
}

// The object type settles everything but queues, which are told apart by their Q_TYPE attribute. A
// queue whose type is missing or not listed counts as local.
Kind Object::kind() const {
  switch (type) {
    case XKOT_NAMELIST: return kNamelist;
    case XKOT_PROCESS: return kProcess;
    case XKOT_Q_MGR: return kQmgr;
    default: break;
  }
  switch (intAttr(XKIA_Q_TYPE)) {
    case XKQT_MODEL: return kModel;
    case XKQT_ALIAS: return kAlias;
    case XKQT_REMOTE: return kRemote;
    default: return kLocal;
  }
}

// A missing attribute and one stored as 0 look the same to the caller.
int32_t Object::intAttr(int32_t selector) const {
  auto it = ints.find(selector);
  return it == ints.end() ? 0 : it->second;
}

// Texts are stored padded to their width, so the padding is taken off here; a missing attribute
// gives an empty string.
std::string Object::charAttr(int32_t selector) const {
  auto it = chars.find(selector);
  return it == chars.end() ? std::string() : trimmed(it->second.data(), it->second.size());
}

// Counted afresh on each call by walking all messages, so the cost grows with the queue. Of five
// messages, two of them put in open units, the depth is 3, even if an open unit has already got
// one of those three.
int32_t Object::depth() const {
  int32_t n = 0;
  for (const auto& [key, m] : messages)
    if (m.putUnit == 0) ++n;
  return n;
}

// The table's defaults go in first, and the assignments after the loop then replace some of them,
// so this order must stay.
Object newObject(Kind kind, const std::string& name) {
  Object o;
  o.name = name;
  o.type = kind == kNamelist ? XKOT_NAMELIST
           : kind == kProcess ? XKOT_PROCESS
           : kind == kQmgr    ? XKOT_Q_MGR
                              : XKOT_Q;
  for (const Attribute& a : kAttributes) {
    // Kinds are single bits, so one test covers rows shared by several. An alias (4) matches
    // kAllQueues (15) but not kQueues (3), and so gets no MAX_Q_DEPTH.
    if (!(a.kinds & kind)) continue;
    // NAMES is passed over because its width is that of one name in a list, and a new list has
    // none; padding it would create a blank name.
    if (a.width == 0) o.ints[a.selector] = a.defaultInt;
    else if (a.selector != XKCA_NAMES) o.chars[a.selector] = padded(a.defaultText, a.width);
  }
  if (o.type == XKOT_Q) {
    // The table has a single default for Q_TYPE, local, so the real type must be set here or
    // kind() would call each new queue local.
    o.ints[XKIA_Q_TYPE] = kind == kModel ? XKQT_MODEL
                          : kind == kAlias ? XKQT_ALIAS
                          : kind == kRemote ? XKQT_REMOTE
                                            : XKQT_LOCAL;
    o.chars[XKCA_Q_NAME] = padded(name, 48);
    // Replaces the predefined default, so isTemporary() is true for a model queue as well.
    if (kind == kModel) o.ints[XKIA_DEFINITION_TYPE] = XKQDT_TEMPORARY_DYNAMIC;
  } else if (kind == kProcess) {
    // Queues have a PROCESS_NAME too, but theirs refers to another object and stays blank; only a
    // process gets its own name there.
    o.chars[XKCA_PROCESS_NAME] = padded(name, 48);
  } else if (kind == kNamelist) {
    o.chars[XKCA_NAMELIST_NAME] = padded(name, 48);
    // Left empty rather than padded, to agree with the NAME_COUNT of 0 from the table.
    o.chars[XKCA_NAMES] = "";
  } else if (kind == kQmgr) {
    o.chars[XKCA_Q_MGR_NAME] = padded(name, 48);
  }
  return o;
}

// Callers must look at ok: an unknown word also returns kLocal, just as "local" does. Case is
// ignored.
Kind kindOfName(const std::string& word, bool& ok) {
  static const struct { const char* word; Kind kind; } kWords[] = {
      {"local", kLocal},       {"model", kModel},     {"alias", kAlias}, {"remote", kRemote},
      {"namelist", kNamelist}, {"process", kProcess},  {"qmgr", kQmgr},
  };
  ok = true;
  for (const auto& w : kWords)
    if (strcasecmp(w.word, word.c_str()) == 0) return w.kind;
  ok = false;
  return kLocal;
}

}  // namespace xkqm
