// The process definition: its attributes.
#include "fjo_definitions.h"
#include "object_support.h"

FjoPro::FjoPro() { descriptor().ObjectType = 3; }
FjoPro::FjoPro(const char* name) : FjoPro() { setName(name); }
// The default constructor sets the object type first; the assignment then copies the base class
// part and nothing more.
FjoPro::FjoPro(const FjoPro& other) : FjoPro() { *this = other; }
FjoPro& FjoPro::operator=(const FjoPro& other) {
  FjoObj::operator=(other);
  return *this;
}
FjoPro::~FjoPro() = default;

bool FjoPro::name(FjoStr& name) { return FjoObj::name(name); }
bool FjoPro::description(FjoStr& description) { return inquireText(2011, 64, description); }

// The text attributes give their two numbers in the order of the inquireText call above; the
// numeric one gives a single number.
FJO_DEFINE_TEXT_ATTRIBUTE(FjoPro, applicationId, 2001, 256)
FJO_DEFINE_NUMERIC_ATTRIBUTE(FjoPro, applicationType, 1)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoPro, environmentData, 2007, 128)
FJO_DEFINE_TEXT_ATTRIBUTE(FjoPro, userData, 2021, 128)
