// Internal header of the NSAPI plug-in: the entries of a parameter block's text form.
#ifndef WZN_NSAPI_BLOCK_TEXT_H
#define WZN_NSAPI_BLOCK_TEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace wzn {

struct BlockEntry {
  std::string name;
  std::string value;
};

// The entries of text: name="value" separated by blanks, where \" and \\ inside a value stand
// for the quotation mark and the backslash. Every entry is taken, the last one included; the
// parse ends at the first piece that is not a whole entry.
std::vector<BlockEntry> parseBlockText(std::string_view text);

}  // namespace wzn

#endif
