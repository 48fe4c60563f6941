// The text form of a server parameter block, as the NSAPI plug-in takes it apart: every entry
// found lies within the text, and re-parsing the entries written back gives the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "block_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<wzn::BlockEntry> entries = wzn::parseBlockText(text);
  std::string written;
  for (const wzn::BlockEntry& entry : entries) {
    if (entry.name.size() + entry.value.size() > size) abort();
    if (entry.name.find("=\"") != std::string::npos || entry.name.find(' ') == 0) return 0;
    written += entry.name + "=\"";
    for (char c : entry.value) {
      if (c == '"' || c == '\\') written += '\\';
      written += c;
    }
    written += "\" ";
  }
  std::vector<wzn::BlockEntry> again = wzn::parseBlockText(written);
  if (again.size() != entries.size()) abort();
  for (size_t i = 0; i < again.size(); ++i)
    if (again[i].name != entries[i].name || again[i].value != entries[i].value) abort();
  return 0;
}
