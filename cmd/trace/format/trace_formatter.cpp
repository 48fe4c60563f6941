// Reads trace records one at a time: words that start no record are skipped and counted,
// a record cut short at the end of the file ends the output.
#include "trace_formatter.h"

#include <stdint.h>
#include <string.h>

#include <vector>

namespace xk::tfmt {

namespace {

// Walks the trace file word by word until one carries a known identifier in its top 12 bits, then
// reads the rest of that record, picks its template entry and hands both to runEntry. The offset
// counts the bytes consumed, padding included, and supplies positions for the skip message and the
// records. The formatter state is created once, so times carry over from record to record.
constexpr uint32_t kFlowRecord = 0x30D, kEventRecord = 0x30E;

const char kHeaderSeconds[] = "ID     TIME_IN_SECS     MICROSEC        APPL    SYSCALL KERNEL  INTERRUPT";
const char kHeaderElapsed[] = "ID     ELAPSED_MICROSEC DELTA_MICROSEC  APPL    SYSCALL KERNEL  INTERRUPT";

bool read_word(FILE* in, uint32_t& word) {
  // Also false for a last word of fewer than four bytes, which ends the loop like the end of the
  // file.
  return fread(&word, 4, 1, in) == 1;  // the trace file is in the machine's byte order
}

}  // namespace

RunResult formatTrace(FILE* in, FILE* out, const TemplateSet& templates,
                      const FormatOptions& options) {
  FormatterState state;
  state.out = out;
  state.secondsAndMicroseconds = options.secondsAndMicroseconds;
  if (options.header)
    fprintf(out, "%s\n", options.secondsAndMicroseconds ? kHeaderSeconds : kHeaderElapsed);
  const ElementList* fallback = templates.entry("007");
  std::vector<uint8_t> buffer;
  uint64_t offset = 0, skipped = 0, skippedFrom = 0;
  RunResult result = RunResult::Done;
  for (uint32_t word; read_word(in, word);) {
    uint64_t start = offset;
    offset += 4;
    // Bits 20 to 31 hold the identifier, 16 to 19 the type and 0 to 15 the length: 0x30E80010 is
    // identifier 0x30E, type 8, length 16.
    uint32_t id = word >> 20;
    if (id != kFlowRecord && id != kEventRecord) {
      if (skipped == 0) skippedFrom = start;
      skipped += 4;
      continue;
    }
    // A run of skipped words is reported once, when the next record begins.
    if (skipped != 0) {
      fprintf(out, "\n!!! %lu bytes skipped in trace formatter round about offset %08lX\n",
              (unsigned long)skipped, (unsigned long)skippedFrom);
      skipped = 0;
    }
    uint32_t length = word & 0xFFFF;
    // Room for the hook word, the data and four more bytes: length 16 needs 24.
    buffer.resize(size_t(length) + 8);
    memcpy(buffer.data(), &word, 4);
    if (fread(buffer.data() + 4, 1, length + 4, in) != length + 4) break;  // cut short
    offset += length + 4;
    // Records start on word boundaries: with length 5, nine bytes were read and three are skipped.
    if ((length + 4) % 4 != 0) {
      uint32_t pad = 4 - (length + 4) % 4;
      if (fseek(in, pad, SEEK_CUR) != 0) break;
      offset += pad;
    }
    char idText[4];
    snprintf(idText, sizeof idText, "%03x", id);
    // The record has been read in full by now, so skipping it leaves the file at the next one.
    if (options.filtered && options.identifiers.find(idText) == std::string::npos) continue;
    const ElementList* entry = templates.entry(idText);
    if (entry == nullptr && strcmp(idText, "008") != 0) entry = fallback;
    if (entry == nullptr) return RunResult::Done;
    Record record;
    record.bytes = buffer.data();
    record.size = buffer.size();
    record.endMarker = 4 + size_t(length) + 4 - (id == kEventRecord ? 1 : 0);
    record.hookId = id;
    record.hookType = (word >> 16) & 0xF;
    record.lengthField = length;
    // The low 32 bits of the offset, already moved past the padding.
    record.logIndex = uint32_t(offset);
    fputc('\n', out);
    if (runEntry(templates, *entry, record, state) == RunResult::RunStopped) {
      result = RunResult::RunStopped;
      break;
    }
  }
  fputc('\n', out);
  return result;
}

}  // namespace xk::tfmt
