// Fuzzes the dead-letter handler's message-file reader: any text as the catalogue, then every
// message number formatted with inserts and written with the dumps of its text inserts.
#include <cstdint>
#include <cstdio>
#include <string>

#include "zaz_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xk::dlq::MessageCatalogue catalogue;
  catalogue.read(std::string(reinterpret_cast<const char*>(data), size));
  FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) return 0;
  const std::vector<xk::dlq::TextInsert> texts{{"QueueMgrName", "QM1 \x01\xff"}, {"DLQ Name", ""}};
  for (int number = -1; number <= xk::dlq::kLastMessageNumber + 1; ++number)
    xk::dlq::writeMessage(out, catalogue, number, -1, 2147483647, texts);
  std::fclose(out);
  return 0;
}
