// Catalogue messages: the catalogue "wzn.cat" found by a fixed list of names, the message
// number from the identifier, inserts, the header, and the three parts of the text.
#include <nl_types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pjt_codes.h"
#include "pjt_control.h"
#include "pjt_locale.h"
#include "pjt_trace.h"
#include "xk_config.h"

namespace {

constexpr uint32_t kDefaultTextBit = 0x800000;
constexpr uint32_t kGeneralMessage = 0x6090;
constexpr int kMessageSet = 1;
constexpr char kPartSeparator = 0x14;
constexpr size_t kWrapColumn = 80;
const char* const kSystemCatalogue = "/usr/lib/locale/C/LC_MESSAGES/wzn.cat";
const char* const kInstalledCatalogue = XK_BIN_DIR "/wzn.cat";
const char* const kNoCatalogueText = "Telvaran Internet Gateway was unable to open a message catalog.";
const char* const kNoMessageText = "Telvaran Internet Gateway was unable to display an error message.";

// The four hexadecimal digits of the identifier read as decimal digits (A to F count 10 to 15).
int messageNumber(uint32_t id) {
  // 0x6090 gives 6 * 1000 + 0 + 9 * 10 + 0 = 6090. Bits above the lowest 16 do not count.
  return int((id >> 12) & 0xF) * 1000 + int((id >> 8) & 0xF) * 100 + int((id >> 4) & 0xF) * 10 + int(id & 0xF);
}

// 0x6090 gives "XKP6090: ", nine characters.
std::string messageHeader(uint32_t id) {
  std::string h = "XKP";
  for (int shift = 12; shift >= 0; shift -= 4) h += char('0' + ((id >> shift) & 0xF));
  return h + ": ";
}

// Opens a name as catopen would: a path directly, a bare name through NLSPATH under the
// environment's messages locale (never the process's locale, which belongs to its server).
nl_catd openByName(const char* name) {
  if (strchr(name, '/')) return catopen(name, 0);
  for (const std::string& path : pjt::nlsPathCandidates(name)) {
    nl_catd cat = catopen(path.c_str(), 0);
    if (cat != nl_catd(-1)) return cat;
  }
  return nl_catd(-1);
}

// Tries the names in order and keeps the first that opens; the caller must close it. The name
// prefix and "wzn" hold no slash of their own and go through NLSPATH, while the others are fixed
// paths.
nl_catd openCatalogue() {
  pjttr_text("Attempting to open the message catalog:");
  const char* lang = getenv("LANG");
  // An unset LANG does not count as plain, so the search then begins with the system catalogue.
  const bool plainLocale = lang && (strcmp(lang, "C") == 0 || strcmp(lang, "POSIX") == 0);
  pjt::ControlBlock* cb = pjt::control();
  const char* names[] = {plainLocale ? kInstalledCatalogue : kSystemCatalogue, cb ? cb->namePrefix : "",
                         kSystemCatalogue, "wzn", kInstalledCatalogue};
  for (const char* name : names) {
    // The prefix is empty when there is no control block or when the layer was started with an
    // empty one.
    if (!*name) continue;
    pjttr_text(name);
    nl_catd cat = openByName(name);
    if (cat != nl_catd(-1)) {
      pjttr_text("...Message file now open");
      return cat;
    }
  }
  pjttr_text("...Message file not found");
  return nl_catd(-1);
}

// Copies at most room - 1 characters of part to out (already zeroed); true when it was cut.
bool copyCut(char* out, size_t room, const std::string& part) {
  // Without room, only a part that has text counts as cut.
  if (room == 0) return !part.empty();
  // The last byte is left alone, so the zeroed buffer ends the string.
  size_t n = part.size() < room - 1 ? part.size() : room - 1;
  memcpy(out, part.data(), n);
  return n < part.size();
}

// Lines of at most 80 characters, broken at the last blank before each limit.
void wrap(char* text) {
  size_t n = strlen(text), lineStart = 0;
  long lastBlank = -1;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == ' ') lastBlank = long(i);
    // When the 80th character of a line is reached at index 79 and the last blank is at 75, that
    // blank becomes the newline, the next line starts at 76 and scanning resumes there. The text
    // keeps its length, since blanks are replaced and nothing is inserted.
    if (i - lineStart + 1 < kWrapColumn) continue;
    // No blank in this line, so wrapping stops and the rest stays as it is.
    if (lastBlank < long(lineStart)) return;
    text[lastBlank] = '\n';
    lineStart = size_t(lastBlank) + 1;
    i = size_t(lastBlank);
    lastBlank = -1;
  }
}

}  // namespace

// Finds the message, fills in its inserts and splits it at the separator into up to three parts,
// one for each buffer. A missing message or catalogue still yields a fixed text, and the return
// code tells which case occurred. The catalogue is opened and closed within each call.
extern "C" pjtRC pjtGetMessage(uint32_t id, uint32_t options, pjtInserts inserts, uint32_t ccsid, char* b1,
                               uint32_t l1, char* b2, uint32_t l2, char* b3, uint32_t l3) {
  pjttr_entry("pjtGetMessage");
  auto done = [](pjtRC rc) {
    pjttr_exit("pjtGetMessage", rc);
    return rc;
  };
  // The wrap flag is masked out first, so it may accompany either header choice.
  const uint32_t kind = options & ~uint32_t(PJT_MSG_WRAP);
  if (kind != PJT_MSG_HEADER && kind != PJT_MSG_NO_HEADER) return done(pjt::kBadControl);
  // A null buffer needs length 0, and at least one buffer must have room.
  if ((l1 && !b1) || (l2 && !b2) || (l3 && !b3) || (l1 == 0 && l2 == 0 && l3 == 0))
    return done(pjt::kBadBufferLength);

  bool substituted = false, cut = false, missing = false;
  if (id & kDefaultTextBit) {
    id = kGeneralMessage;
    substituted = true;
  }
  nl_catd cat = openCatalogue();
  std::string text;
  if (cat == nl_catd(-1)) {
    missing = true;
    text = kNoCatalogueText;
  } else {
    char extract[64];
    snprintf(extract, sizeof extract, "Extract message x'%4.4Xx'", unsigned(messageNumber(id)));
    pjttr_text(extract);
    // With "" as the default, an absent message comes back as an empty string and takes the branch
    // below.
    const char* found = catgets(cat, kMessageSet, messageNumber(id), "");
    if (!found || !*found) {
      substituted = true;
      // Changing id as well makes the header and the %6 insert name the general message instead of
      // the one asked for.
      id = kGeneralMessage;
      found = catgets(cat, kMessageSet, messageNumber(id), "");
      if (!found || !*found) found = kNoMessageText;
    }
    char* withInserts = nullptr;
    uint32_t length = 0;
    // Runs before the split, so a separator inside an insert text also divides the message.
    pjtRC rc = pjtConvertInserts(id, found, inserts, ccsid, &withInserts, &length);
    if (rc != pjt::kOk) {
      catclose(cat);
      return done(rc);
    }
    text.assign(withInserts, length);
    free(withInserts);
  }
  // The text used when no catalogue opens belongs to no message number, so it gets no header.
  const std::string header = !missing && kind == PJT_MSG_HEADER ? messageHeader(id) : std::string();

  std::string parts[3];
  size_t first = text.find(kPartSeparator);
  parts[0] = text.substr(0, first);
  if (first != std::string::npos) {
    size_t second = text.find(kPartSeparator, first + 1);
    // With separators at 5 and 9 the second part starts at 6 and has 9 - 5 - 1 = 3 characters.
    // Without a second separator it runs to the end and the third part stays empty.
    parts[1] = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) parts[2] = text.substr(second + 1);
  }

  if (b1 && l1) {
    memset(b1, 0, l1);
    if (copyCut(b1, l1, header)) {
      cut = true;
    } else {
      // The header was copied whole, so it is shorter than l1 and at least one byte remains here
      // for the NUL.
      cut = copyCut(b1 + header.size(), l1 - header.size(), parts[0]);
      if ((options & PJT_MSG_WRAP) && parts[0].size() > kWrapColumn) wrap(b1);
    }
  }
  char* const extra[] = {b2, b3};
  const uint32_t extraLength[] = {l2, l3};
  for (int i = 0; i < 2; ++i) {
    if (!extra[i] || !extraLength[i]) continue;
    memset(extra[i], 0, extraLength[i]);
    if (copyCut(extra[i], extraLength[i], parts[1 + i])) cut = true;
  }

  // Later lines override earlier ones: a missing catalogue outranks cut text, which outranks a
  // substituted message.
  pjtRC rc = pjt::kOk;
  if (substituted) rc = pjt::kDefaultTextSubstituted;
  if (cut) rc = pjt::kTextTruncated;
  if (missing) rc = pjt::kCatalogueMissing;
  if (cat != nl_catd(-1)) catclose(cat);
  return done(rc);
}

// Ignores the caller's options and CCSID: the text comes without header or wrapping and with 850
// passed on. It starts the layer if needed, which pjtGetMessage does not do itself.
extern "C" pjtRC wznxGetMessage(uint32_t id, uint32_t, pjtInserts inserts, uint32_t, char* b1, uint32_t l1,
                                char* b2, uint32_t l2, char* b3, uint32_t l3) {
  pjt::startOnFirstUse();
  return pjtGetMessage(id, PJT_MSG_NO_HEADER, inserts, 850, b1, l1, b2, l2, b3, l3);
}
