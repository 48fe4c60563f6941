// Internal header of the gateway's services layer: the process's control block and the
// start-up guard that every service of the layer relies on.
#ifndef WZN_PJT_CONTROL_H
#define WZN_PJT_CONTROL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "wznxcs.h"

namespace pjt {

class CcsidTable;

// One per process start of the layer; a forked child builds its own on its first start.
struct ControlBlock {
  char prefix[8] = {};  // as given at start, at most 7 characters
  int32_t pid = 0;      // non-negative, below 100000
  std::atomic<int32_t> reportsInProgress{0};
  std::atomic<int32_t> traceActive{0};
  int32_t userTrace = 0;
  int traceFd = -1;
  int32_t traceRequested = 0;
  int32_t systemCcsid = 0;
  CcsidTable* ccsidTable = nullptr;
  char namePrefix[8] = {};  // builds the file and variable names
};

// The current control block, or null before the start and after the end.
ControlBlock* control();

// Starts the layer with the prefix "WZN" unless it was started in this process.
void startOnFirstUse();

// The process id as the layer names its files: non-negative, modulo 100000.
int32_t normalisedPid();

// File name "<prefix><pid>.<extension>": five pid digits after a three-character prefix, else
// four (the prefix cut to four characters).
std::string processFileName(const char* namePrefix, int32_t pid, const char* extension);

// The value of "<first four of the name prefix><suffix>", or null.
const char* prefixVariable(const char* namePrefix, const char* suffix);

// A directory value with a "/" added when it does not end in one.
std::string withSlash(const char* dir);

// Process-wide mutexes of the layer, in the order in which one may be taken while holding
// another. All are held across fork, so that a child never inherits one that a thread it does
// not have was holding, nor the data half changed under it.
enum class LockRank { start = 0, report = 1, tableCache = 2 };
constexpr int kLockRanks = 3;
// Called once per mutex, at static initialisation.
bool guardAcrossFork(std::mutex& m, LockRank rank);

}  // namespace pjt

#endif
