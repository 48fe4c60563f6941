/*
 * Decodes form fields and encodes text for use in a URL. Decoding takes two passes, first "+" to
 * blank and then "%XX" to bytes; the URLDecoder methods wrap the two local helpers with tracing
 * and can work in place. url_encode stands apart from the class and returns memory from malloc.
 */
#include "url_coding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "method_trace.h"
#include "safe_form.h"

namespace {

// Copies in to out resolving every "%XX"; out may be in itself, as decoding only shortens.
void unescapeText(const char* in, char* out) {
  while (*in) {
    // Each character is examined only after the one before it proved to be a digit, so a text
    // ending in "%" or "%4" is not read past its NUL. "%41" gives 4 * 16 + 1 = 65, the letter A.
    int high = in[0] == '%' ? wzn::hexDigitValue(in[1]) : -1;
    int low = high >= 0 ? wzn::hexDigitValue(in[2]) : -1;
    if (low >= 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

void plusToSpaceText(char* text) {
  for (; *text; ++text)
    if (*text == '+') *text = ' ';
}

}  // namespace

void URLDecoder::plusToSpace(char* text) {
  MethodTrace trace("URLDecoder::plusToSpace");
  plusToSpaceText(text);
}

void URLDecoder::plusToSpace(char* in, char* out) {
  MethodTrace trace("URLDecoder::plusToSpace(char*,char*)");
  // memmove allows the two buffers to overlap, and the extra byte carries the NUL.
  if (in != out) memmove(out, in, strlen(in) + 1);
  plusToSpaceText(out);
}

void URLDecoder::unescape(char* text) {
  MethodTrace trace("URLDecoder::unescape");
  unescapeText(text, text);
}

void URLDecoder::unescape(char* in, char* out) {
  MethodTrace trace("URLDecoder::unescape(char*,char*)");
  unescapeText(in, out);
}

unsigned char URLDecoder::HexCharToInt(char c) {
  MethodTrace trace("URLDecoder::hexCharToInt");
  int value = wzn::hexDigitValue(c);
  return trace.result(static_cast<unsigned char>(value < 0 ? 0 : value));
}

unsigned char URLDecoder::hexStringToChar(char* two) {
  MethodTrace trace("URLDecoder::hexStringToChar", "URLDecoder::hexStringToInt");
  unsigned char high = HexCharToInt(two[0]);
  unsigned char low = two[0] ? HexCharToInt(two[1]) : 0;
  return trace.result(static_cast<unsigned char>(high * 16 + low));
}

unsigned char* URLDecoder::hexStringToPXKBYTE24(char* hex, unsigned char* out) {
  MethodTrace trace("URLDecoder::hexStringToPXKBYTE24");
  // A byte is decoded only when both its digits are there. With 5 characters, bytes 0 and 1 are
  // decoded, the fifth character is dropped and the other 22 bytes become 0.
  size_t available = strnlen(hex, 48);
  for (size_t i = 0; i < 24; ++i)
    out[i] = 2 * i + 1 < available ? hexStringToChar(hex + 2 * i) : 0;
  return out;
}

char* URLDecoder::decode(char* in, char* out) {
  MethodTrace trace("URLDecoder::decode");
  // The plus signs must go first: "%2B" stands for a real "+", which a later pass would turn into
  // a blank.
  plusToSpace(in, out);
  unescape(out, out);
  return out;
}

char* URLDecoder::decodeInPlace(char* text) {
  MethodTrace trace("URLDecoder::decodeInPlace");
  return decode(text, text);
}

char* url_encode(const char* text) {
  size_t length = strlen(text);
  // The worst case is three characters for every byte, plus the NUL.
  char* out = static_cast<char*>(malloc(3 * length + 1));
  if (!out) return nullptr;
  char* at = out;
  // Reading bytes as unsigned keeps those above 127 to two digits, so 0xE9 becomes "%E9".
  for (const unsigned char* in = reinterpret_cast<const unsigned char*>(text); *in; ++in) {
    if ((*in >= 'A' && *in <= 'Z') || (*in >= 'a' && *in <= 'z') || (*in >= '0' && *in <= '9'))
      *at++ = static_cast<char>(*in);
    else if (*in == ' ')
      *at++ = '+';
    else
      at += snprintf(at, 4, "%%%02X", *in);
  }
  *at = '\0';
  return out;
}
