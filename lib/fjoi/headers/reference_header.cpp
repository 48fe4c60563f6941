// The reference message header: a fixed part and four strings laid out after it.
#include <algorithm>

#include "header_fields.h"

namespace {

const char kFormat[] = "XKHREF  ";
const char kStructureId[] = "RMH ";
constexpr int32_t kFixedLength = int32_t(sizeof(XKRMH));

// Where the fixed part places each string, in the order the strings follow it.
struct Placement {
  int32_t XKRMH::*length;
  int32_t XKRMH::*offset;
};
// This order has to match the string arrays in layOut() and copyOut() and the swaps in pasteIn(),
// which all pair entry i with string i.
const Placement kPlacements[4] = {
    {&XKRMH::sourceEnvironmentLength, &XKRMH::sourceEnvironmentOffset},
    {&XKRMH::sourceNameLength, &XKRMH::sourceNameOffset},
    {&XKRMH::destinationEnvironmentLength, &XKRMH::destinationEnvironmentOffset},
    {&XKRMH::destinationNameLength, &XKRMH::destinationNameOffset},
};

}  // namespace

FjoRfh::FjoRfh() {
  fjo::startHeader(header_, kStructureId, 1);
  header_.flags = 1;
  // With four empty strings this gives each a length of 0 and an offset of kFixedLength, and the
  // structure length equals the fixed part.
  layOut();
}

FjoRfh::FjoRfh(const FjoRfh& other) : FjoRfh() { *this = other; }
FjoRfh::~FjoRfh() = default;

FjoRfh& FjoRfh::operator=(const FjoRfh& other) {
  FjoHdr::operator=(other);
  // The lengths and offsets come along with the structure, but copyOut() works them out again from
  // the strings held then.
  header_ = other.header_;
  FjoStr* mine[4] = {&sourceEnvironment_, &sourceName_, &destinationEnvironment_, &destinationName_};
  const FjoStr* theirs[4] = {&other.sourceEnvironment_, &other.sourceName_,
                             &other.destinationEnvironment_, &other.destinationName_};
  // A string that cannot be copied keeps its own text and reports 2071 in this header.
  for (int i = 0; i < 4; ++i)
    if (!mine[i]->assign(*theirs[i])) takeErrorCodes(*mine[i]);
  return *this;
}

FJO_HEADER_CHAIN_FIELDS(FjoRfh, header_.encoding, header_.characterSet, header_.format, header_.flags)

void FjoRfh::layOut() {
  const FjoStr* texts[4] = {&sourceEnvironment_, &sourceName_, &destinationEnvironment_,
                            &destinationName_};
  // Offsets count from the start of the header. For strings of 3, 0, 5 and 2 bytes they are
  // kFixedLength plus 0, 3, 3 and 8, and the structure length is kFixedLength + 10; an empty
  // string shares the offset of the next one.
  int32_t at = kFixedLength;
  for (int i = 0; i < 4; ++i) {
    header_.*kPlacements[i].offset = at;
    header_.*kPlacements[i].length = int32_t(texts[i]->length());
    at += header_.*kPlacements[i].length;
  }
  header_.structureLength = at;
}

bool FjoRfh::copyOut(FjoMsg& message) {
  // The setters change the strings without touching the fixed part, so the placements are brought
  // up to date here, before the structure length is used to make room.
  layOut();
  if (!prepareFront(message, kFormat, uint32_t(header_.structureLength))) return false;
  // The fixed part goes out after prepareFront() has stored the message's encoding, character set
  // and format in it.
  const Piece pieces[5] = {{&header_, kFixedLength},
                           {sourceEnvironment_.text(), sourceEnvironment_.length()},
                           {sourceName_.text(), sourceName_.length()},
                           {destinationEnvironment_.text(), destinationEnvironment_.length()},
                           {destinationName_.text(), destinationName_.length()}};
  return writeFront(message, pieces, 5);
}

bool FjoRfh::pasteIn(FjoMsg& message) {
  if (!readable(message, "FjoReferenceHeader", kStructureId, kFormat)) return false;
  const char* insufficient = "FjoReferenceHeader::pasteIn (error): insufficient data";
  // Kept in 64 bits, like the offsets and lengths below, so that adding two 32-bit fields from the
  // message cannot overflow.
  const int64_t remaining = message.dataLength();
  const char* data = message.dataPointer();
  if (remaining < kFixedLength) return failed(insufficient, XKRC_INSUFFICIENT_DATA);
  XKRMH fixed;
  // Copied out because the message data need not be aligned for the structure; the check above
  // ensures that enough bytes are there.
  std::memcpy(&fixed, data, sizeof fixed);
  if (fixed.structureLength < 0 || fixed.structureLength > remaining)
    return failed(insufficient, XKRC_INSUFFICIENT_DATA);
  // Every string is checked against the data there is before anything is taken.
  FjoStr texts[4];
  int64_t end = kFixedLength;
  for (int i = 0; i < 4; ++i) {
    int64_t length = fixed.*kPlacements[i].length, offset = fixed.*kPlacements[i].offset;
    // An empty string is accepted whatever its offset says, and its entry in texts stays empty.
    if (length == 0) continue;
    // A string may not start inside the fixed part or run past the data. With kFixedLength + 10
    // bytes remaining, offset kFixedLength + 4 allows a length of 6 but not 7.
    if (length < 0 || offset < kFixedLength || offset + length > remaining)
      return failed(insufficient, XKRC_INSUFFICIENT_DATA);
    if (!texts[i].set(data + offset, uint32_t(length))) {
      takeErrorCodes(texts[i]);
      return false;
    }
    end = std::max(end, offset + length);
  }
  // The furthest string end must lie within the stated structure length. As end starts at
  // kFixedLength, a structure length shorter than the fixed part is refused here as well.
  if (end > fixed.structureLength)
    return failed("FjoReferenceHeader::pasteIn (error): structure length error",
                  XKRC_HEADER_STRING_OVERRUN);
  // The checks are over, so a refusal above has left this header as it was.
  header_ = fixed;
  sourceEnvironment_.swap(texts[0]);
  sourceName_.swap(texts[1]);
  destinationEnvironment_.swap(texts[2]);
  destinationName_.swap(texts[3]);
  // The data was read through the pointer, so the offset is moved here by hand. It moves by the
  // structure length, which also skips bytes that belong to no string.
  message.setDataOffset(message.dataOffset() + uint32_t(fixed.structureLength));
  unchain(message, header_.format);
  return true;
}

bool FjoRfh::setText(FjoStr& target, const char* text) {
  // A null text is passed on with length 0, so strlen is not called on it. The placements in
  // header_ stay as they are until layOut() runs.
  if (target.set(text, text != nullptr ? uint32_t(std::strlen(text)) : 0)) return true;
  takeErrorCodes(target);
  return false;
}

bool FjoRfh::setSourceEnvironment(const char* text) { return setText(sourceEnvironment_, text); }
bool FjoRfh::setSourceName(const char* text) { return setText(sourceName_, text); }
bool FjoRfh::setDestinationEnvironment(const char* text) {
  return setText(destinationEnvironment_, text);
}
bool FjoRfh::setDestinationName(const char* text) { return setText(destinationName_, text); }

FjoStr FjoRfh::referenceType() const {
  return fjo::fieldText(header_.referenceType, sizeof header_.referenceType);
}
// The type has a fixed width inside header_, so it needs no placement and leaves the layout alone.
void FjoRfh::setReferenceType(const char* type) {
  fjo::setFieldText(header_.referenceType, sizeof header_.referenceType, type, '\0');
}
FJO_BINARY_FIELD(FjoRfh, instanceId, setInstanceId, header_.instanceId, "FjoReferenceHeader")
