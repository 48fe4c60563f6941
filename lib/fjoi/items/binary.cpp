// Owned byte arrays.
#include <cstring>

#include "fjo_message.h"
#include "fjo_storage.h"
#include "fjo_trace.h"

namespace {
// copyOut stamps this blank format on the message and pasteIn demands it, so the two have to go on
// sharing it.
const char kNoFormat[XK_FORMAT_LENGTH + 1] = "        ";
}

FjoBin::FjoBin(const void* data, const unsigned int length) { set(data, length); }

FjoBin::FjoBin(const FjoBin& other) : FjoItm() { *this = other; }

// Takes over the array itself. The source is emptied so that its destructor does not release
// storage that now belongs to this object.
FjoBin::FjoBin(FjoBin&& other) noexcept : FjoItm(other), data_(other.data_), length_(other.length_) {
  other.data_ = nullptr;
  other.length_ = 0;
}

FjoBin::~FjoBin() { clear(); }

FjoBin& FjoBin::operator=(const FjoBin& other) {
  if (this == &other) return *this;
  FjoItm::operator=(other);
  // If the new length can't be allocated, the copy is skipped and the old array stays.
  if (setDataLength(other.length_) && length_ > 0) std::memcpy(data_, other.data_, length_);
  return *this;
}

bool FjoBin::operator==(const FjoBin& other) const {
  // Two empty arrays are equal without calling memcmp, whose pointers could be null here.
  return length_ == other.length_ && (length_ == 0 || std::memcmp(data_, other.data_, length_) == 0);
}

void FjoBin::clear() {
  fjo::release(data_);
  data_ = nullptr;
  length_ = 0;
}

bool FjoBin::isNull() const {
  // An empty array counts as null too, since no byte differs from zero.
  for (uint32_t i = 0; i < length_; ++i)
    if (data_[i] != 0) return false;
  return true;
}

// An unchanged length keeps the bytes; any other length gives new storage into which the old bytes
// are not carried over.
bool FjoBin::setDataLength(const unsigned int length) {
  if (length == length_) return true;
  return replaceWith(nullptr, length);
}

bool FjoBin::set(const void* data, const unsigned int length) {
  if (length == 0) {
    clear();
    return true;
  }
  if (!checkReadPointer(data, length)) return false;
  if (length != length_) return replaceWith(data, length);
  // The source may overlap this object's own array, hence memmove. With a different length
  // replaceWith copers the same case by copying before it releases the old array.
  std::memmove(data_, data, length);
  return true;
}

bool FjoBin::replaceWith(const void* data, unsigned int length) {
  unsigned char* fresh = nullptr;
  if (length > 0) {
    fresh = static_cast<unsigned char*>(fjo::allocate(length));
    if (fresh == nullptr) {
      // The array held so far stays.
      FjoTrc::traceMessage("FjoBinary::setDataLength (error): storage not available");
      setErrorCodes(XKCC_FAILED, XKRC_STORAGE_NOT_AVAILABLE);
      return false;
    }
    if (data != nullptr) std::memcpy(fresh, data, length);
  }
  fjo::release(data_);
  data_ = fresh;
  length_ = length;
  return true;
}

bool FjoBin::copyOut(void* buffer, const unsigned int length, const char pad) {
  if (length == 0) return true;
  if (buffer == nullptr) {
    FjoTrc::traceMessage("FjoBinary::copyOut (error): no destination buffer");
    setErrorCodes(XKCC_FAILED, XKRC_NO_BUFFER);
    return false;
  }
  if (!checkWritePointer(buffer, length)) return false;
  // An array of 3 bytes copied to a buffer of 8 gives 3 bytes and 5 pads. An array longer than the
  // buffer is cut without an error.
  unsigned int n = length < length_ ? length : length_;
  if (n > 0) std::memcpy(buffer, data_, n);
  std::memset(static_cast<char*>(buffer) + n, static_cast<unsigned char>(pad), length - n);
  return true;
}

bool FjoBin::copyOut(FjoMsg& message) { return replaceMessage(message, data_, length_, kNoFormat); }

bool FjoBin::pasteIn(FjoMsg& message) {
  if (!message.formatIs(kNoFormat)) {
    FjoTrc::traceMessage("FjoBinary::pasteIn (error): wrong message format");
    setErrorCodes(XKCC_FAILED, XKRC_INCONSISTENT_FORMAT);
    return false;
  }
  // Counts only the bytes from the data offset on, so parts of the message already read are not
  // taken again.
  unsigned int count = message.dataLength();
  if (!setDataLength(count)) return false;
  // read takes its destination as a reference to a char pointer, so the cast result needs a
  // variable of its own.
  char* into = reinterpret_cast<char*>(data_);
  if (count > 0 && !message.read(count, into)) {
    takeErrorCodes(message);
    return false;
  }
  return true;
}
