// Public to the gateway's front ends: the fields of a URL-encoded form body, and the pair type
// the configuration set answers with.
#ifndef WZN_CGI_CGI_PART_H
#define WZN_CGI_CGI_PART_H

#include "name_value_pair.h"

class CGIPart : public NameValuePair {
 public:
  // Cuts name and value out of the body, then URL-decodes each in place.
  CGIPart(char* data, char* name, unsigned long nameLength, char* value,
          unsigned long valueLength);
  CGIPart(const CGIPart& other);
};

class CGIPartSet : public NameValuePairSet {
 public:
  CGIPartSet() = default;
  virtual ~CGIPartSet() = default;

  long Initialize(char* data, unsigned long length);
  unsigned long scanForNumberOfParts(char* data, unsigned long length);
  CGIPart* findPart(const char* name) const;
  long getPartValue(const char* name, char* buffer, unsigned long* length) const;
};

class ConfigurationPart : public NameValuePair {
 public:
  ConfigurationPart() = default;
  ConfigurationPart(char* name, char* value) : NameValuePair(name, value) {}
  ConfigurationPart(const ConfigurationPart& other) = default;
};

#endif
