// Get-message options in the version-2 and version-3 layouts.
#include "defaults.h"
#include "fields.h"
#include "fjo_message.h"
#include "fjo_trace.h"

namespace {

constexpr int32_t kSyncPoint = 0x2;
constexpr int32_t kNoSyncPoint = 0x4;
constexpr int32_t kSyncPointIfPersistent = 0x1000;

// Options 0x1000 alone give true. Options 0x4 alone give false, and so do options with none of the
// three flags.
bool participates(const XKGMO& o) { return (o.options & (kSyncPoint | kSyncPointIfPersistent)) != 0; }

// Clears the three flags before setting one, so that they are never combined, and keeps the other
// option bits. Options 0x1001 become 0x3 for yes and 0x5 for no, so a persistent-only setting is
// lost either way.
void participate(XKGMO& o, bool yes) {
  o.options &= ~(kSyncPoint | kNoSyncPoint | kSyncPointIfPersistent);
  o.options |= yes ? kSyncPoint : kNoSyncPoint;
}

FjoStr resolvedName(const XKGMO& o) { return fjo::fieldText(o.resolvedQueueName, XK_Q_NAME_LENGTH); }

}  // namespace

FjoGmo::FjoGmo() : options_(fjo::defaultGmo2()) {
  // The version is read once, here. A later setVersionSupported changes objects constructed
  // afterwards and leaves this one alone.
  options_.version = fjo::glGmo2VersionSupported.load();
}
// The assignment overwrites the version just taken from the process-wide value, so a copy has the
// version of its source.
FjoGmo::FjoGmo(const FjoGmo& other) : FjoGmo() { *this = other; }
FjoGmo::~FjoGmo() = default;
FjoGmo& FjoGmo::operator=(const FjoGmo& other) {
  FjoErr::operator=(other);
  options_ = other.options_;
  return *this;
}
FjoStr FjoGmo::resolvedQueueName() const { return resolvedName(options_); }
bool FjoGmo::syncPointParticipation() const { return participates(options_); }
void FjoGmo::setSyncPointParticipation(const unsigned char yes) { participate(options_, yes != 0); }
void FjoGmo::setVersionSupported(const long version) {
  // Shared by the whole process; FjoGmo3 has its own value, so the two layouts are set separately.
  fjo::glGmo2VersionSupported.store(int32_t(version));
}

FjoGmo3::FjoGmo3() : options_(fjo::defaultGmo3()) {
  options_.version = fjo::glGmo3VersionSupported.load();
}
FjoGmo3::FjoGmo3(const FjoGmo3& other) : FjoGmo3() { *this = other; }
FjoGmo3::~FjoGmo3() = default;
FjoGmo3& FjoGmo3::operator=(const FjoGmo3& other) {
  FjoErr::operator=(other);
  options_ = other.options_;
  return *this;
}
FjoStr FjoGmo3::resolvedQueueName() const { return resolvedName(options_); }
bool FjoGmo3::syncPointParticipation() const { return participates(options_); }
void FjoGmo3::setSyncPointParticipation(const unsigned char yes) { participate(options_, yes != 0); }
FJO_BINARY_FIELD(FjoGmo3, messageToken, setMessageToken, options_.messageToken, "FjoGetMessageOptions")
void FjoGmo3::setVersionSupported(const long version) {
  fjo::glGmo3VersionSupported.store(int32_t(version));
}
