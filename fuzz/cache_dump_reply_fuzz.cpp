// Fuzzes the dump tool's editors with any answers: the input, cut at newlines, is what the
// user types, one line a question; the filters must stay inside their fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "repository_dump.h"

namespace {

std::vector<std::string> g_answers;
size_t g_next = 0;

void answer(RFDB*, const char*, char* reply, uint32_t size) {
  if (reply == nullptr) return;
  std::string a = g_next < g_answers.size() ? g_answers[g_next++] : "";
  std::snprintf(reply, size, "%s", a.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_answers.clear();
  g_next = 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at <= input.size();) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    g_answers.push_back(input.substr(at, end - at));
    at = end + 1;
  }
  RFDB block{};
  block.version = 1;
  block.print = answer;
  for (uint32_t command : {uint32_t(rfdSET_FILTERS), uint32_t(rfdSET_DETAIL)}) {
    block.command = command;
    rfdRepository(&block);
  }
  for (const RFDFILTER* f : {&block.qmgrName, &block.identifier, &block.channel, &block.cluster,
                             &block.queue})
    if (f->length > sizeof f->value) std::abort();
  return 0;
}
