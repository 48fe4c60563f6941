// xkqm cluster QMGR dump: connects the dump engine to the queue manager's cluster cache, runs
// the commands given and disconnects. The engine writes every line and asks every question
// through the print function below.
#include "cluster_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "repository_dump.h"

namespace xkqm {
namespace {

// Every detail line whose content is the same from run to run (no offsets, times or state).
constexpr uint32_t kDefaultDetail = rfdD_FLAGS | rfdD_UUID | rfdD_QMNAME | rfdD_QUEUE |
                                    rfdD_CHANNEL | rfdD_CLUSTER | rfdD_ATTRIBUTES |
                                    rfdD_DESCRIPTION;

void printToConsole(RFDB*, const char* text, char* reply, uint32_t replySize) {
  std::fputs(text, stdout);
  if (reply == nullptr || replySize == 0) return;
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (std::fgets(reply, int(replySize), stdin) == nullptr) reply[0] = '\0';
}

// One step: a command of the engine, or (command 0) a new value of the detail flags.
struct Step {
  uint32_t command = 0;
  uint32_t detail = 0;
};

bool number(const char* digits, uint32_t* value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(digits, &end, 0);
  if (*digits == '\0' || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *value = uint32_t(v);
  return true;
}

bool parseStep(const std::string& word, Step* step) {
  static const struct {
    const char* name;
    uint32_t command;
  } kNames[] = {{"queues", rfdENUM_CLQ}, {"qmgrs", rfdENUM_CLQMGR},
                {"filters", rfdSET_FILTERS}, {"detail", rfdSET_DETAIL}};
  for (const auto& n : kNames) {
    if (word == n.name) {
      step->command = n.command;
      return true;
    }
  }
  if (word.rfind("detail=", 0) == 0) return number(word.c_str() + 7, &step->detail);
  return number(word.c_str(), &step->command) && step->command != 0;
}

}  // namespace

int clusterDump(const std::string& qmgr, const std::vector<std::string>& args,
                std::string& error) {
  std::vector<Step> steps;
  for (const std::string& word : args) {
    if (!parseStep(word, &steps.emplace_back())) return 1;
  }
  if (args.empty()) steps = {{rfdENUM_CLQ, 0}, {rfdENUM_CLQMGR, 0}};
  RFDB block{};
  block.version = 1;
  block.print = printToConsole;
  block.hconn = -1;
  block.pointer = qmgr.c_str();
  block.command = rfdCONNECT;
  if (xecReturnCode rc = rfdRepository(&block); rc != 0) {
    block.command = rfdDISCONNECT;
    rfdRepository(&block);
    error = "the cluster cache of " + qmgr + " cannot be reached (" + std::to_string(rc) + ")";
    return 2;
  }
  block.detail = kDefaultDetail;
  xecReturnCode failed = 0;
  for (const Step& step : steps) {
    if (step.command == 0) {
      block.detail = step.detail;
      continue;
    }
    block.command = step.command;
    block.pointer = nullptr;  // the single dumps follow no record given here
    if (xecReturnCode rc = rfdRepository(&block); rc != 0 && failed == 0) failed = rc;
  }
  std::fflush(stdout);
  block.command = rfdDISCONNECT;
  rfdRepository(&block);
  if (failed != 0) error = "a dump failed (" + std::to_string(failed) + ")";
  return failed != 0 ? 2 : 0;
}

}  // namespace xkqm
