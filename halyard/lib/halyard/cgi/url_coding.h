// Public to the gateway's front ends: URL decoding of form fields and URL encoding of context
// values.
#ifndef WZN_CGI_URL_CODING_H
#define WZN_CGI_URL_CODING_H

// A "%" not followed by two hexadecimal digits stays as it is; no form reads past the NUL of
// its text.
class URLDecoder {
 public:
  URLDecoder() = default;
  URLDecoder(const URLDecoder&) = default;
  URLDecoder& operator=(const URLDecoder&) = default;
  virtual ~URLDecoder() = default;
  bool operator==(const URLDecoder&) const { return true; }
  bool operator!=(const URLDecoder&) const { return false; }

  void plusToSpace(char* text);
  void plusToSpace(char* in, char* out);
  void unescape(char* text);
  void unescape(char* in, char* out);
  unsigned char hexStringToChar(char* two);
  unsigned char HexCharToInt(char c);
  // out holds 24 bytes; hex its first 48 characters.
  unsigned char* hexStringToPXKBYTE24(char* hex, unsigned char* out);
  char* decode(char* in, char* out);
  char* decodeInPlace(char* text);
};

// A new text (free it with free()): letters and digits stay, a blank becomes "+", every other
// byte "%XX".
char* url_encode(const char* text);

#endif
