/*
 * Derives the system CCSID and the list of catalogue paths from the locale variables of the
 * environment. The CCSID comes in two steps, locale name to code-set name and code-set name to
 * number, each with a fallback to ISO 8859-1. The catalogue paths come from expanding NLSPATH and
 * built-in templates with the parts of the messages locale. Both ways start from the same
 * environment lookup, which checks that the locale is installed without changing the process's
 * own.
 */
#include "pjt_locale.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pjt_trace.h"

namespace pjt {
namespace {

struct CodeSetNames {
  const char* codeSet;
  const char* const* names;
};

const char* const k88591[] = {"C", "co", "ca", "cy", "da", "da_DK", "de", "de_DE", "de_AT", "de_CH", "en",
                              "en_GB", "en_UK", "en_AU", "en_CA", "en_US", "eo", "es", "es_ES", "eu",
                              "fi", "fi_FI", "fr", "fr_FR", "fr_BE", "fr_CA", "fr_CH", "fy", "ga", "gd",
                              "is", "is_IS", "iso88591", "it", "it_IT", "it_CH", "kl", "nl", "nl_NL",
                              "nl_BE", "no", "no_NO", "POSIX", "pt", "pt_PT", "sv", "sv_SE", nullptr};
const char* const k88592[] = {"cs", "cs_CZ", "hr", "hr_HR", "hu", "hu_HU", "iso88592", "lv", "sl_SL", "pl",
                              "pl_PL", "ro", "ro_RO", "sh", "sh_SP", "sh_YU", "sl", "sk", "sk_SK", nullptr};
const char* const k88595[] = {"bu", "bu_BG", "iso88595", "mk", "mk_MK", "ru", "ru_SU", "ru_RU", "sr", "sr_SP",
                              nullptr};
const char* const k88596[] = {"ar", "ar_AA", "iso88596", nullptr};
const char* const k88597[] = {"el", "el_GR", "iso88597", nullptr};
const char* const k88598[] = {"iso88598", "iw", "iw_IL", "ji", nullptr};
const char* const k88599[] = {"iso88599", "tr", "tr_TR", nullptr};
const char* const kEucJP[] = {"ja", "ja_JP", nullptr};
const char* const kEucKR[] = {"ko", "ko_KR", nullptr};
const char* const kEucCN[] = {"zh", nullptr};
const char* const kEucTW[] = {"zh_TW", nullptr};
const char* const kRoman8[] = {"roman8", nullptr};

const CodeSetNames kLocaleCodeSets[] = {
    {"88591", k88591}, {"88592", k88592}, {"88595", k88595}, {"88596", k88596},
    {"88597", k88597}, {"88598", k88598}, {"88599", k88599}, {"eucJP", kEucJP},
    {"eucKR", kEucKR}, {"eucCN", kEucCN}, {"eucTW", kEucTW}, {"roman8", kRoman8},
};

struct CodeSetCcsid {
  const char* codeSet;
  int32_t ccsid;
};
// The euc code sets have no entry here, so their locales end up with the default CCSID.
const CodeSetCcsid kCodeSetCcsids[] = {{"88591", 819},  {"88592", 912}, {"88595", 915},
                                       {"88596", 1089}, {"88597", 813}, {"88598", 916},
                                       {"88599", 920},  {"roman8", 1051}};
constexpr int32_t kDefaultCcsid = 819;

// A variable set to an empty string counts as unset, so the search goes on to the next one.
const char* nonEmptyVariable(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

int categoryMask(int category) { return category == LC_MESSAGES ? LC_MESSAGES_MASK : LC_CTYPE_MASK; }

// The parts of a locale name language[_territory][.codeset][@modifier].
std::string localePart(const std::string& locale, char part) {
  // For "de_DE.UTF-8@euro" the modifier is cut first; 'l' then gives "de", 't' gives "DE" and 'c'
  // gives "UTF-8". Parts that are absent give an empty string, except that without separators the
  // whole base is the language.
  size_t at = locale.find('@');
  std::string base = locale.substr(0, at);
  size_t dot = base.find('.'), underscore = base.find('_');
  switch (part) {
    // npos is the largest size_t, so the minimum picks whichever separator exists, or the whole
    // base if neither does.
    case 'l': return base.substr(0, std::min(dot, underscore));
    case 't':
      // An underscore after the dot belongs to the code set, not to a territory.
      return underscore == std::string::npos || (dot != std::string::npos && dot < underscore)
                 ? std::string()
                 : base.substr(underscore + 1, dot == std::string::npos ? std::string::npos : dot - underscore - 1);
    default: return dot == std::string::npos ? std::string() : base.substr(dot + 1);
  }
}

}  // namespace

std::string environmentLocale(int category) {
  const char* name = nonEmptyVariable("LC_ALL");
  if (!name) name = nonEmptyVariable(category == LC_MESSAGES ? "LC_MESSAGES" : "LC_CTYPE");
  if (!name) name = nonEmptyVariable("LANG");
  if (!name) name = "C";
  // The locale object only proves that the name is installed and is freed straight away; the
  // process's locale stays as it is.
  locale_t probe = newlocale(categoryMask(category), name, locale_t(0));
  if (!probe) return std::string();
  freelocale(probe);
  return name;
}

std::string pjtGetCodeset() {
  std::string name = environmentLocale(LC_CTYPE);
  // Falls back to the raw LANG, installed or not. With LC_ALL=C and LANG=ru_RU the name becomes
  // "ru_RU" and the result "88595".
  if (name.empty() || name == "C") {
    const char* lang = getenv("LANG");
    name = lang && *lang ? lang : "C";
  }
  // Names must match in full: "de_DE" is found, while "de_DE.UTF-8" is in no list and gives
  // "88591".
  for (const CodeSetNames& set : kLocaleCodeSets)
    for (const char* const* n = set.names; *n; ++n)
      if (name == *n) return set.codeSet;
  return "88591";
}

int32_t ObtainSystemCP() {
  pjttr_entry("ObtainSystemCP");
  const std::string codeSet = pjtGetCodeset();
  int32_t ccsid = kDefaultCcsid;
  for (const CodeSetCcsid& c : kCodeSetCcsids)
    if (codeSet == c.codeSet) ccsid = c.ccsid;
  char text[40];
  snprintf(text, sizeof text, "Code page is %d", int(ccsid));
  pjttr_text(text);
  // The exit trace carries the CCSID in place of a return code.
  pjttr_exit("ObtainSystemCP", ccsid);
  return ccsid;
}

std::vector<std::string> nlsPathCandidates(const char* name) {
  std::string locale = environmentLocale(LC_MESSAGES);
  if (locale.empty()) locale = "C";
  std::string templates;
  // The user's templates come first, so their catalogues win over the built-in places.
  if (const char* nls = getenv("NLSPATH")) templates = std::string(nls) + ":";
  templates +=
      "/usr/share/locale/%L/%N:/usr/share/locale/%L/LC_MESSAGES/%N:/usr/share/locale/%l/%N:"
      "/usr/share/locale/%l/LC_MESSAGES/%N";
  std::vector<std::string> out;
  size_t start = 0;
  // Each round handles one template between colons. The last one sets start to size + 1, which
  // ends the loop.
  while (start <= templates.size()) {
    size_t end = templates.find(':', start);
    if (end == std::string::npos) end = templates.size();
    std::string path;
    for (size_t i = start; i < end; ++i) {
      // A "%" with nothing after it in its template is kept as a plain character.
      if (templates[i] != '%' || i + 1 >= end) {
        path += templates[i];
        continue;
      }
      char c = templates[++i];
      // With the locale "de_DE" and the name "wzn", "/usr/share/locale/%l/%N" becomes
      // "/usr/share/locale/de/wzn". Unknown sequences are copied unchanged.
      if (c == 'N') path += name;
      else if (c == 'L') path += locale;
      else if (c == 'l' || c == 't' || c == 'c') path += localePart(locale, c);
      else if (c == '%') path += '%';
      else path += std::string("%") + c;
    }
    // Empty templates, as from "::" in NLSPATH, add no candidate.
    if (!path.empty()) out.push_back(path);
    start = end + 1;
  }
  return out;
}

}  // namespace pjt
