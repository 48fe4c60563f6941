/*
 * Keeps names and values as malloc'ed texts with byte lengths, and a set that holds such pairs in
 * name order. The lengths count the closing NUL, so a value may hold further NULs: copying and
 * equality go by length, while ordering stops at a name's first NUL. push inserts at the right
 * place and find searches by halving, so pairs appended in bulk must be sorted before either is
 * used. getFirst and getNext share one cursor, which allows one walk at a time.
 */
#include "name_value_pair.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "method_trace.h"

namespace {

// length leaves out the closing NUL, which is added here. The result is null for a null text or
// when malloc fails.
char* copyText(const char* text, unsigned long length) {
  if (!text) return nullptr;
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Names compare as unsigned bytes; a prefix sorts first.
int compareNames(const char* a, const char* b) {
  // A missing name sorts before any text, and two missing names are equal.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  int order = strcmp(a, b);
  // Reduces strcmp's result to -1, 0 or 1.
  return (order > 0) - (order < 0);
}

}  // namespace

// A null text has length 0 and an empty one length 1, so the two stay distinct.
NameValuePair::NameValuePair(const char* name, const char* value)
    : name_(name ? strdup(name) : nullptr),
      value_(value ? strdup(value) : nullptr),
      nameLength_(name ? strlen(name) + 1 : 0),
      valueLength_(value ? strlen(value) + 1 : 0) {}

// The given lengths leave out the NUL, the stored ones count it: "gateway" with 4 stores "gate"
// and length 5.
NameValuePair::NameValuePair(const char* name, const unsigned long nameLength, const char* value,
                             const unsigned long valueLength)
    : name_(copyText(name, nameLength)),
      value_(copyText(value, valueLength)),
      nameLength_(nameLength + 1),
      valueLength_(valueLength + 1) {}

// The stored length includes the NUL, which copyText adds again, hence the minus 1. The test for 0
// keeps the unsigned value from wrapping round.
NameValuePair::NameValuePair(const NameValuePair& other)
    : name_(copyText(other.name_, other.nameLength_ ? other.nameLength_ - 1 : 0)),
      value_(copyText(other.value_, other.valueLength_ ? other.valueLength_ - 1 : 0)),
      nameLength_(other.nameLength_),
      valueLength_(other.valueLength_) {}

NameValuePair& NameValuePair::operator=(const NameValuePair& other) {
  if (this == &other) return *this;
  // The swap leaves the old texts in the local copy, whose destructor frees them.
  NameValuePair copy(other);
  std::swap(name_, copy.name_);
  std::swap(value_, copy.value_);
  nameLength_ = other.nameLength_;
  valueLength_ = other.valueLength_;
  return *this;
}

// Texts handed in through set_oName and set_oValue are freed here as well, so they must come from
// malloc.
NameValuePair::~NameValuePair() {
  free(name_);
  free(value_);
}

// Lengths are compared first, so memcmp reads the same count of bytes from both sides. Bytes after
// a NUL inside a value count too.
bool NameValuePair::operator==(const NameValuePair& other) const {
  auto same = [](const char* a, const char* b, unsigned long n) {
    return n == 0 || (a && b && memcmp(a, b, n) == 0) || (!a && !b);
  };
  return nameLength_ == other.nameLength_ && valueLength_ == other.valueLength_ &&
         same(name_, other.name_, nameLength_) && same(value_, other.value_, valueLength_);
}

// A null other compares like a pair without a name. Sorting and searching use this overload, which
// writes no trace records of its own.
int NameValuePair::compare(const NameValuePair* other) const {
  return compareNames(name_, other ? other->name_ : nullptr);
}

int NameValuePair::compare(const NameValuePair& other) const {
  MethodTrace trace("NameValuePair::compare(&NameValuePair)");
  return trace.result(compareNames(name_, other.name_));
}

int NameValuePair::compare(const char* name) const {
  MethodTrace trace("NameValuePair::compare(char*)");
  return trace.result(compareNames(name_, name));
}

const char* NameValuePair::getName() const {
  MethodTrace trace("ConfigPart::getName");
  return name_;
}

const char* NameValuePair::getValue() const {
  MethodTrace trace("ConfigPart::getValue");
  return value_;
}

// A plain pair has no description; derived parts that store one override this.
const char* NameValuePair::getDesc() const {
  MethodTrace trace("ConfigPart::getDesc");
  return nullptr;
}

// Hands out the pair's own buffer, not a copy, so the caller must not free it. The length includes
// the NUL.
void NameValuePair::getName(char** text, unsigned long* length) {
  MethodTrace trace("NameValuePair::getName");
  *text = name_;
  *length = nameLength_;
}

void NameValuePair::getValue(char** text, unsigned long* length) {
  MethodTrace trace("NameValuePair::getValue");
  *text = value_;
  *length = valueLength_;
}

// Prints by length, so NULs inside a text and at its end are written too.
void NameValuePair::dump() const {
  auto bytes = [](const char* text, unsigned long n) {
    for (unsigned long i = 0; text && i < n; ++i) printf("%c", text[i]);
  };
  printf("Name<");
  bytes(name_, nameLength_);
  printf(">\nValue<");
  bytes(value_, valueLength_);
  printf(">\n");
}

NameValuePairSet::~NameValuePairSet() = default;

// Stable, so pairs of the same name keep the order in which they were appended.
void NameValuePairSet::sort() {
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const auto& a, const auto& b) { return a->compare(b.get()) < 0; });
}

unsigned long NameValuePairSet::push(NameValuePair* pair) {
  if (!pair) return 0;
  // upper_bound places a new pair behind those of the same name: pushing b into a, b, c puts it at
  // index 2. A pair's name must not change while it is in the set, or the order no longer holds.
  auto at = std::upper_bound(pairs_.begin(), pairs_.end(), pair,
                             [](NameValuePair* p, const auto& q) { return p->compare(q.get()) < 0; });
  pairs_.emplace(at, pair);
  return 1;
}

// Looks for the pair by address, not by name, and returns 0 when it is not in the set.
unsigned long NameValuePairSet::pull(NameValuePair* pair) {
  auto at = std::find_if(pairs_.begin(), pairs_.end(),
                         [pair](const auto& p) { return p.get() == pair; });
  if (at == pairs_.end()) return 0;
  // Gives up ownership first; otherwise erase would delete the pair the caller is about to own.
  at->release();
  pairs_.erase(at);
  if (cursor_ >= pairs_.size()) cursor_ = 0;
  return 1;
}

NameValuePair* NameValuePairSet::find(const char* name) const {
  if (!name) return nullptr;
  // The comparison works on pairs, so the name is wrapped in a temporary one without a value.
  NameValuePair key(name, nullptr);
  // lower_bound finds the first of several pairs with the same name, or the place where the name
  // would be, hence the equality test after it.
  auto at = std::lower_bound(pairs_.begin(), pairs_.end(), &key,
                             [](const auto& p, NameValuePair* k) { return p->compare(k) < 0; });
  return at != pairs_.end() && (*at)->compare(&key) == 0 ? at->get() : nullptr;
}

NameValuePair* NameValuePairSet::getFirst() {
  cursor_ = 0;
  return pairs_.empty() ? nullptr : pairs_[0].get();
}

// Past the last pair it returns null and resets the cursor; a new walk has to start with getFirst,
// as getNext would go on at index 1.
NameValuePair* NameValuePairSet::getNext() {
  if (++cursor_ < pairs_.size()) return pairs_[cursor_].get();
  cursor_ = 0;
  return nullptr;
}

void NameValuePairSet::dump() const {
  printf("NameValuePairSet-------------Start\n");
  printf("NumberInSet<%i>\n", int(pairs_.size()));
  printf("MaxNumberInSet<%i>\n", int(std::max<size_t>(pairs_.capacity(), 256)));
  printf("HalfLife<%i>\n", int(halfLife_));
  for (size_t i = 0; i < pairs_.size(); ++i) {
    printf("oIndexOfPairs[%i]\n", int(i));
    pairs_[i]->dump();
  }
  printf("NameValuePairSet-------------End\n");
}
