// The queue-manager stand-in's journal replay over any file: every record length, type and
// field is checked against the bytes there, a torn or damaged tail ends the replay, and the
// rebuilt state can be written back as a snapshot. The first byte picks the input's form:
// 0, the file as it stands (checksums and all); else a list of records ("u16 length, type
// word, payload" each) framed with correct checksums, so that the fields behind the checksum
// are reached.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "journal.h"
#include "names.h"
#include "queue_manager.h"
#include "xk_config.h"

namespace {

const char kQmgr[] = "FUZZ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ::mkdir(XK_DATA_ROOT "/qmgrs", 0770);
  std::string dir = xkqm::qmgrPath(kQmgr);
  ::mkdir(dir.c_str(), 0770);
  std::string path = dir + "/journal";
  ::unlink(path.c_str());
  if (data[0] == 0) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data + 1, 1, size - 1, f);
      std::fclose(f);
    }
  } else {
    xkqm::Journal journal;
    if (!journal.open(path) || !journal.rewrite(xk::fuzz::lengthPrefixedPieces(data + 1, size - 1))) return 0;
  }
  xkqm::QueueManager qm(kQmgr, dir);
  qm.start();
  return 0;
}
