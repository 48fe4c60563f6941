/*
 * Splits a form body at "&" and "=" into decoded name and value pairs and looks them up by name.
 * Initialize counts the fields, builds a CGIPart for each non-empty one and sorts the set, so it
 * has to run before the lookups. Fields are split before they are decoded, so an encoded "%26" or
 * "%3D" inside a value does not cut it.
 */
#include "cgi_part.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "method_trace.h"
#include "url_coding.h"

namespace {

// Decodes the text of a pair in place and sets its length field to the decoded text's.
void decodeField(char* text, void (NameValuePair::*setLength)(unsigned long), NameValuePair& pair) {
  if (!text) return;
  // Decoding does not lengthen the text, so it fits in place. The length is then taken anew and
  // counts the NUL: "a%20b" becomes "a b" with length 4.
  URLDecoder().decodeInPlace(text);
  (pair.*setLength)(strlen(text) + 1);
}

}  // namespace

CGIPart::CGIPart(char* /*data*/, char* name, unsigned long nameLength, char* value,
                 unsigned long valueLength)
    : NameValuePair(name, nameLength, value, valueLength) {
  MethodTrace trace("CGIPart::CGIPart(n,v)");
  decodeField(get_oName(), &NameValuePair::set_oNameLength, *this);
  decodeField(get_oValue(), &NameValuePair::set_oValueLength, *this);
}

// The source is already decoded and must not be decoded again: "%2541" became "%41", and a second
// pass would make it "A".
CGIPart::CGIPart(const CGIPart& other) : NameValuePair(other) {
  MethodTrace trace("CGIPart::CGIPart(copy)");
}

unsigned long CGIPartSet::scanForNumberOfParts(char* data, unsigned long length) {
  char text[80];
  snprintf(text, sizeof text, "CGIPartSet::scanForNumberOfParts l=%ld", long(length));
  MethodTrace trace(text, "CGIPartSet::scanForNumberOfParts");
  if (length == 0 || !data) {
    trace.text("No part data");
    return 0;
  }
  unsigned long parts = 1;
  // Adds 1 for each "&", so "a=1&b=2" gives 2. Empty fields are counted too, which makes the
  // result an upper bound for the pairs.
  for (unsigned long i = 0; i < length; ++i) parts += data[i] == '&';
  snprintf(text, sizeof text, "numberOfParts=%ld", long(parts));
  trace.text(text);
  return trace.result(parts);
}

// A field without "=" is a name with no value; empty fields between two "&" are skipped. The
// pairs are sorted once, after the whole body is read.
long CGIPartSet::Initialize(char* data, unsigned long length) {
  MethodTrace trace("CGIPartSet::Initialize");
  unsigned long parts = scanForNumberOfParts(data, length);
  char* end = data + (parts ? length : 0);
  for (char* field = data; parts > 0 && field <= end; --parts) {
    char* fieldEnd = static_cast<char*>(memchr(field, '&', end - field));
    if (!fieldEnd) fieldEnd = end;
    if (fieldEnd > field) {
      char* equals = static_cast<char*>(memchr(field, '=', fieldEnd - field));
      char* nameEnd = equals ? equals : fieldEnd;
      // "a=" gets a null value just as "a" does.
      char* value = equals && fieldEnd > equals + 1 ? equals + 1 : nullptr;
      append(new CGIPart(data, field, nameEnd - field, value, value ? fieldEnd - value : 0));
    }
    field = fieldEnd + 1;
  }
  sort();
  return trace.result(1L);
}

CGIPart* CGIPartSet::findPart(const char* name) const {
  MethodTrace trace("CGIPartSet::findPart");
  auto* part = static_cast<CGIPart*>(find(name));
  if (part && part->get_oValue()) trace.text(part->get_oValue());
  return part;
}

long CGIPartSet::getPartValue(const char* name, char* buffer, unsigned long* length) const {
  MethodTrace trace("CGIPartSet::getPartValue");
  unsigned long room = *length;
  *length = 0;
  if (room > 0) buffer[0] = '\0';
  CGIPart* part = findPart(name);
  if (!part) return trace.result(0L);
  // A field without a value counts as found: the result is 1 and the length 0.
  if (!part->get_oValue()) return trace.result(1L);
  if (room == 0) return trace.result(0L);
  // The stored length counts the NUL. With room for 4 bytes, "abcd" has length 5, so "abc" is
  // copied and the result is 0 for a cut value.
  unsigned long n = std::min(part->get_oValueLength(), room - 1);
  memcpy(buffer, part->get_oValue(), n);
  buffer[n] = '\0';
  *length = n;
  return trace.result(part->get_oValueLength() > room ? 0L : 1L);
}
