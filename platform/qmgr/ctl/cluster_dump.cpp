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

// The engine's texts are lines, most with their line end, some without: each is ended here.
void printToConsole(RFDB*, const char* text, char* reply, uint32_t replySize) {
  std::fputs(text, stdout);
  size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stdout);
  if (reply == nullptr || replySize == 0) return;
  std::fflush(stdout);
  if (std::fgets(reply, int(replySize), stdin) == nullptr) reply[0] = '\0';
}

// One step: a command of the engine, or a new value of a setting of the block.
struct Step {
  enum Kind { kCommand, kDetail, kOutput } kind = kCommand;
  uint32_t value = 0;   // the command, or the setting's value
  uint32_t offset = 0;  // of the area dump
  int32_t length = -1;
};

bool number(const char* digits, uint32_t* value, int base = 0) {
  char* end = nullptr;
  unsigned long v = std::strtoul(digits, &end, base);
  if (*digits == '\0' || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *value = uint32_t(v);
  return true;
}

// area=HEX[,LENGTH]: the area dump at that offset, with that length or the one asked for.
bool areaStep(const std::string& text, Step* step) {
  step->value = rfdDUMP_AREA;
  size_t comma = text.find(',');
  if (!number(text.substr(0, comma).c_str(), &step->offset, 16)) return false;
  if (comma == std::string::npos) return true;
  uint32_t length = 0;
  if (!number(text.c_str() + comma + 1, &length, 10) || length > 0x7FFFFFFF) return false;
  step->length = int32_t(length);
  return true;
}

bool parseStep(const std::string& word, Step* step) {
  static const struct {
    const char* name;
    uint32_t command;
  } kNames[] = {{"summary", rfdSUMMARY},             {"queues", rfdENUM_CLQ},
                {"subscriptions", rfdENUM_CLSUB},     {"qmgrs", rfdENUM_CLQMGR},
                {"freechains", rfdDUMP_FREE_CHAIN},   {"registrations", rfdDUMP_REGISTRATIONS},
                {"filters", rfdSET_FILTERS},         {"detail", rfdSET_DETAIL},
                {"check", rfdCHECK_CONSISTENCY},     {"all", rfdDUMP_ALL},
                {"xmitq", rfdBROWSE_XMITQ}};
  for (const auto& n : kNames) {
    if (word == n.name) {
      step->value = n.command;
      return true;
    }
  }
  if (word.rfind("area=", 0) == 0) return areaStep(word.substr(5), step);
  for (auto [prefix, kind] : {std::pair{"detail=", Step::kDetail}, std::pair{"output=", Step::kOutput}}) {
    if (word.rfind(prefix, 0) != 0) continue;
    step->kind = kind;
    return number(word.c_str() + std::strlen(prefix), &step->value);
  }
  return number(word.c_str(), &step->value) && step->value != 0;
}

}  // namespace

int clusterDump(const std::string& qmgr, const std::vector<std::string>& args,
                std::string& error) {
  std::vector<Step> steps;
  for (const std::string& word : args) {
    if (!parseStep(word, &steps.emplace_back())) return 1;
  }
  if (args.empty()) steps = {{Step::kCommand, rfdENUM_CLQ}, {Step::kCommand, rfdENUM_CLQMGR}};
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
    if (step.kind == Step::kDetail) {
      block.detail = step.value;
    } else if (step.kind == Step::kOutput) {
      block.output = step.value;
    } else {
      block.command = step.value;
      block.pointer = nullptr;  // no record to follow, no file named: areas go to the screen
      block.areaOffset = step.offset;
      block.areaLength = step.length;
      if (xecReturnCode rc = rfdRepository(&block); rc != 0 && failed == 0) failed = rc;
    }
  }
  std::fflush(stdout);
  block.command = rfdDISCONNECT;
  rfdRepository(&block);
  if (failed != 0) error = "a dump failed (" + std::to_string(failed) + ")";
  return failed != 0 ? 2 : 0;
}

}  // namespace xkqm
