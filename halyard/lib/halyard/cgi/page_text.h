// Internal header of the gateway kernel: catalogue texts and plain text as the pages write them.
#ifndef WZN_CGI_PAGE_TEXT_H
#define WZN_CGI_PAGE_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

class WebInterface;

namespace wzn {

// Catalogue message id with two numbers and up to two texts (CCSID 850) as its inserts.
std::string catalogueText(uint32_t id, int32_t number1 = 0, int32_t number2 = 0,
                          const char* text1 = nullptr, const char* text2 = nullptr);

// Writes text with its length, so it may hold any byte; an empty text writes nothing (a length
// of 0 would ask the interface for a NUL-terminated text).
void writeText(WebInterface& wi, std::string_view text);

}  // namespace wzn

#endif
