// Header and trigger readers of the class library: whatever the message data and descriptor
// say, a read stays inside the message and fails with a code or takes the header off.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <fstream>

#include "fjob.h"
#include "xk_config.h"

namespace {

// The descriptor formats the readers expect, so that most inputs pass the format check.
const char* const kFormats[] = {"XKDEAD  ", "XKHREF  ", "XKHWIH  ", "XKTELK  ",
                                "XKYOR   ", "XKTRIG  ", "XKSTR   ", "        "};

}  // namespace

// The services that the library starts need their key file; the target runs in the test
// launcher's fresh data root.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ofstream(XK_DATA_ROOT "/uyl.ini", std::ios::app);
  mkdir(XK_DATA_ROOT "/errors", 0770);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the format and whether the encoding is native; second: the reader order.
  const uint8_t choice = data[0], order = data[1];
  // The message is lent an exact-size copy, so that a read past its end is caught.
  std::vector<char> bytes(data + 2, data + size);
  FjoMessage message;
  if (!bytes.empty()) message.useFullBuffer(bytes.data(), unsigned(bytes.size()));
  std::memcpy(message.descriptor().format, kFormats[choice % 8], 8);
  message.descriptor().encoding = (choice & 0x80) ? 273 : XKENC_NATIVE;

  std::vector<std::unique_ptr<FjoItem>> readers;
  readers.emplace_back(new FjoDeadLetterHeader);
  readers.emplace_back(new FjoReferenceHeader);
  readers.emplace_back(new FjoWorkHeader);
  readers.emplace_back(new FjoTELKBridgeHeader);
  readers.emplace_back(new FjoYORBridgeHeader);
  readers.emplace_back(new FjoTrigger);
  // Take off as many headers as the data holds, each reader chosen by the order byte.
  for (int step = 0; step < 8; ++step) {
    unsigned before = message.dataOffset();
    FjoItem& reader = *readers[(order + step) % readers.size()];
    if (message.readItem(reader)) {
      if (message.dataOffset() > message.messageLength()) __builtin_trap();
    } else if (message.dataOffset() != before) {
      __builtin_trap();
    }
  }
  FjoString rest;
  message.readItem(rest);
  return 0;
}
