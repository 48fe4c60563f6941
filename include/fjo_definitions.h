// Class library: read access to namelists and process definitions, through attribute
// inquiries on objects that open themselves for inquiry on demand.
#ifndef FJO_DEFINITIONS_H
#define FJO_DEFINITIONS_H

#include "fjo_objects.h"

class FjoNml : public FjoObj {
 public:
  FjoNml();
  FjoNml(const char* name);
  FjoNml(const FjoNml& other);
  FjoNml& operator=(const FjoNml& other);
  ~FjoNml() override;

  // The count and the names are inquired once and kept for the life of the object.
  bool nameCount(long& count);
  long nameCount();
  bool namelistName(const long index, FjoStr& name);
  FjoStr namelistName(const long index);

  bool name(FjoStr& name) override;
  bool description(FjoStr& description) override;
  using FjoObj::description;
  using FjoObj::name;

 private:
  static constexpr uint8_t kCountKnown = 1;
  static constexpr uint8_t kNamesCached = 2;
  void freeNames();

  char* names_ = nullptr;  // 48 bytes a name
  int32_t count_ = 0;
  uint8_t cacheFlags_ = 0;
};
using FjoNamelist = FjoNml;

class FjoPro : public FjoObj {
 public:
  FjoPro();
  FjoPro(const char* name);
  FjoPro(const FjoPro& other);
  FjoPro& operator=(const FjoPro& other);
  ~FjoPro() override;

  bool name(FjoStr& name) override;
  bool description(FjoStr& description) override;
  using FjoObj::description;
  using FjoObj::name;

  FJO_TEXT_ATTRIBUTE(applicationId)
  FJO_NUMERIC_ATTRIBUTE(applicationType)
  FJO_TEXT_ATTRIBUTE(environmentData)
  FJO_TEXT_ATTRIBUTE(userData)
};
using FjoProcess = FjoPro;

#endif
