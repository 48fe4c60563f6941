/*
 * Fetches catalogue messages as strings and writes texts to the web interface by explicit length.
 */
#include "page_text.h"

#include "web_interface.h"
#include "wznxcs.h"

namespace wzn {

std::string catalogueText(uint32_t id, int32_t number1, int32_t number2, const char* text1,
                          const char* text2) {
  pjtInserts inserts{};
  inserts.numeric1 = number1;
  inserts.numeric2 = number2;
  inserts.text[0] = {850, text1};
  inserts.text[1] = {850, text2};
  inserts.text[2] = {850, nullptr};
  // Starts out empty, so a call that writes nothing gives an empty string; the size passed below
  // bounds the message.
  char text[2000] = "";
  wznxGetMessage(id, 0, inserts, 0, text, sizeof text, nullptr, 0, nullptr, 0);
  return text;
}

void writeText(WebInterface& wi, std::string_view text) {
  if (!text.empty()) wi.write_text(text.data(), static_cast<long>(text.size()));
}

}  // namespace wzn
