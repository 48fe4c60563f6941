// Return codes of the command programs: the exit-code mapping in both directions and the
// choice of the message that shows a code.
#include "rc_mapping.h"

#include <stddef.h>

namespace {

// Translates return codes by table search, with arithmetic rules for the regular ranges. Programs
// pass a result on as an exit code through zutMapRCTo8bit, and the parent process rebuilds a code
// with zutMapRCFrom8bit. The way back is not an exact inverse, because several codes share an exit
// code: 2035 leaves as 119 and returns as 0x20007077.
struct CodePair {
  uint32_t from, to;
};

constexpr uint32_t kDefaultExit = 71;

// Reason codes stand here twice, as the plain number and added to 0x20800000: 2035 is 0x7F3, hence
// 0x208007F3. Both forms need the same exit code.
constexpr CodePair kExitCodes[] = {
    {2035, 119},       {0x208007F3, 119}, {2056, 70},        {0x20800808, 70},
    {2058, 72},        {0x2080080A, 72},  {2059, 40},        {0x2080080B, 40},
    {2071, 69},        {0x20800817, 69},  {2085, 133},       {0x20800825, 133},
    {2162, 49},        {0x20800872, 49},  {2195, 71},        {0x20800893, 71},
    {0x10007020, 32},  {0x20007018, 24},  {0x20007022, 34},  {0x20007023, 35},
    {0x20007055, 85},  {0x20007069, 105}, {0x20007087, 135}, {0x20007207, 519},
    {0x20807070, 112}, {0x40007072, 114},
};

// Codes read back from a program, after 0x7000 was added to its exit code.
constexpr CodePair kCodesFromExit[] = {
    {0x7018, 0x20007018}, {0x7003, 0x8106},     {0x7005, 0x10008107}, {0x7007, 0x8109},
    {0x7008, 0x20008110}, {0x7010, 0x20008118}, {0x7020, 0x10007020}, {0x7022, 0x20007022},
    {0x7023, 0x20007023}, {0x7028, 0x20008146}, {0x7030, 0x7030},     {0x7031, 0x10008108},
    {0x7045, 0x20008103}, {0x7046, 0x20008153}, {0x7047, 0x20008101}, {0x7048, 0x20007048},
    {0x7049, 0x8001},     {0x7050, 0x8002},     {0x7051, 0x8003},     {0x7052, 0x8004},
    {0x7055, 0x20007055}, {0x7069, 0x20007069}, {0x7070, 0x20807070}, {0x7072, 0x40007072},
    {0x709B, 0x20008070}, {0x709C, 0x20008071}, {0x709D, 0x20008069}, {0x7207, 0x20007207},
};

constexpr CodePair kMessages[] = {
    {2035, 0x20007077},       {0x208007F3, 0x20007077}, {2063, 0x20007047},
    {0x2080080F, 0x20007047}, {0x20800893, 0x20007047}, {2085, 0x20007085},
    {0x20800825, 0x20007085}, {2292, 0x20007026},       {0x208008F4, 0x20007026},
    {0x208007FA, 0x20007088}, {0x2080080A, 0x20007048}, {0x2080080B, 0x20007028},
    {0x20800817, 0x20007045}, {0x20800835, 0x20007084}, {0x20800836, 0x20007083},
    {0x20800872, 0x20007031},
};

// On a miss, to keeps its value; zutMessageForCode relies on this to return the code itself.
template <size_t N>
bool look_up(const CodePair (&table)[N], uint32_t from, uint32_t& to) {
  for (const CodePair& p : table) {
    if (p.from == from) {
      to = p.to;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

void zutMapRCTo8bit(uint32_t* code) {
  uint32_t c = *code;
  if (c == 0) return;
  // The low byte is the exit code, so 0x7019 gives 25.
  if (c >= 0x7001 && c <= 0x70FE) {
    *code = c & 0xFF;
    return;
  }
  if (c >= 0x20007091 && c <= 0x20007097) {
    *code = 145 + (c - 0x20007091);
    return;
  }
  if (!look_up(kExitCodes, c, *code)) *code = kDefaultExit;
}

void zutMapRCFrom8bit(uint32_t* code) {
  if (*code == 0) return;
  uint32_t c = *code + 0x7000;
  // Codes outside the table get 0x20000000 added: exit code 100 is 0x7064 and becomes 0x20007064.
  if (!look_up(kCodesFromExit, c, *code)) *code = c + 0x20000000;
}

uint32_t zutMessageForCode(xecReturnCode returnCode) {
  uint32_t message = returnCode;
  look_up(kMessages, returnCode, message);
  return message;
}

}  // extern "C"
