// Browsing stanza files with a callback, appending stanzas and editing key lines.
#include <cstring>
#include <string>

#include "pvdr.h"
#include "return_codes.h"
#include "stanza_file.h"
#include "stanza_file_io.h"
#include "stanza_lines.h"
#include "strings_nocase.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

// Walks a stanza file one stanza at a time, lets a callback inspect or change each matching line
// list and, in update mode, writes the kept lists back. An update reads the old text from the
// backup stream while it overwrites the locked file from its start, so reading never meets
// replaced text. The callback's result becomes a Fate, which settles both whether the stanza is
// written and whether the walk goes on. Other functions append a stanza through the same edit, or
// add and remove key lines in a list, as a callback may do before the list is written.
enum class Fate { keep_go_on, keep_stop, drop_go_on, drop_stop, drop_abandon };

// Dropping matters only to an update; in a read the result decides no more than whether the walk
// goes on.
Fate fate_of(uint32_t result) {
  switch (result) {
    case xcsBROWSE_KEEP:
    case xcsBROWSE_KEEP_NEXT: return Fate::keep_go_on;
    case xcsBROWSE_KEEP_STOP: return Fate::keep_stop;
    case xcsBROWSE_DROP_STOP: return Fate::drop_stop;
    case xcsBROWSE_DROP_ABANDON: return Fate::drop_abandon;
    default: return Fate::drop_go_on;
  }
}

// Copies what is left of the backup, line by line, behind what has been written.
bool copy_rest(FILE* from, FILE* to) {
  char block[4096];
  while (fgets(block, sizeof block, from)) {
    if (fputs(block, to) == EOF) return false;
  }
  return !ferror(from);
}

}  // namespace

extern "C" {

int32_t xcsCompareKeyStrings(const char* a, const char* b) {
  xk::FunctionTrace trace(xk::fn::xcsCompareKeyStrings);
  return xk::compareUpper(a, b);
}

xecReturnCode xcsBrowseIniCallback(const char* fileName, uint32_t mode, void* userData,
                                   const char* stanzaName, xcsStanzaCallback callback) {
  xk::FunctionTrace trace(xk::fn::xcsBrowseIniCallback);
  const bool update = mode == xcsBROWSE_UPDATE;
  FILE* file = nullptr;
  FILE* backup = nullptr;
  xecReturnCode rc = update ? xufOpenIniEdit(fileName, &file, &backup) : xufOpenIniRead(fileName, &file);
  if (rc != 0) return trace.exit(rc);
  FILE* in = update ? backup : file;

  uint32_t line_counter = 1;
  bool abandon = false, stopped = false, called = false, written = false;
  xecReturnCode loop_rc = 0;
  while (true) {
    xcsStanzaLine *first, *header, *last;
    xecReturnCode read_rc = xusReadSingleStanza(in, &first, &header, &last, &line_counter);
    if (read_rc != 0 && read_rc != 2) {
      loop_rc = read_rc;
      abandon = update;
      break;
    }
    const bool at_end = read_rc == 2;
    if (!header) {  // lines after the last stanza with no header of their own
      xk::freeLineList(first);
      break;
    }
    Fate fate = Fate::keep_go_on;
    // A stanza of another name never reaches the callback and keeps the starting fate, so an
    // update writes it back.
    if (!stanzaName || xk::equalsNoCase(header->key, stanzaName)) {
      called = true;
      fate = fate_of(callback(userData, first, header, last));
    }
    const bool keep = fate == Fate::keep_go_on || fate == Fate::keep_stop;
    if (update && keep) {
      loop_rc = xusWriteSingleStanza(file, first);
      if (loop_rc != 0) abandon = true;
      else if (!written) {
        written = true;
        fflush(file);
        xk::editStepReached(xk::EditStep::stanza_written);
      }
    }
    // The list lives only until here, so a callback must copy whatever it wants to keep.
    xk::freeLineList(first);
    if (abandon) break;
    if (fate == Fate::drop_abandon) {
      abandon = update;
      stopped = true;
      break;
    }
    if (fate == Fate::keep_stop || fate == Fate::drop_stop) {
      // At the end of the file nothing is left for copy_rest. Otherwise the reader stands behind
      // the last line taken, so the copy starts with any comments in front of the next header.
      stopped = !at_end;
      break;
    }
    if (at_end) break;
  }

  if (!update) {
    if (xufCloseIniRead(file) != 0 && loop_rc == 0) loop_rc = xecU_E_INI_FILE_ERROR;
  } else if (abandon) {
    return trace.exit(xufCloseIniEdit(fileName, xufABANDON, file, backup));
  } else {
    if (stopped && !copy_rest(backup, file)) {
      XMSA inserts = xk::emptyInserts();
      inserts.comment1 = "fputs to the this file failed";
      xcsPVDR(xk::fn::xcsBrowseIniCallback, 1, xecU_E_INI_FILE_ERROR, inserts, nullptr, 0);
      xufCloseIniEdit(fileName, xufABANDON, file, backup);
      return trace.exit(xecU_E_INI_FILE_ERROR);
    }
    if (xufCloseIniEdit(fileName, xufKEEP_NEW, file, backup) != 0)
      return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  if (loop_rc == 0 && stanzaName && !called) loop_rc = xecU_W_KEY_NOT_FOUND;
  return trace.exit(loop_rc);
}

xecReturnCode xcsAddStanza(const char* fileName, xcsStanzaLine* first) {
  xk::FunctionTrace trace(xk::fn::xcsAddStanza);
  FILE *file, *backup;
  xecReturnCode rc = xufOpenIniEdit(fileName, &file, &backup);
  if (rc != 0) return trace.exit(rc);
  // The edit stream starts at offset 0, so the seek is what keeps the old stanzas; closing then
  // cuts the file behind the new one. The list still belongs to the caller, since writing does not
  // free it.
  if (fseek(file, 0, SEEK_END) != 0 || xusWriteSingleStanza(file, first) != 0) {
    xufCloseIniEdit(fileName, xufRESTORE_OLD, file, backup);
    return trace.exit(xecU_E_INI_FILE_ERROR);
  }
  return trace.exit(xufCloseIniEdit(fileName, xufKEEP_NEW, file, backup));
}

xcsStanzaLine* xcsAddNewIniAttribute(xcsStanzaLine* after, const char* key, const char* value) {
  xk::FunctionTrace trace(xk::fn::xcsAddNewIniAttribute);
  xcsStanzaLine* node = xk::newKeyLine(key, value);
  if (node && after) {
    // The new line repeats the number of the line before it, so numbers are not unique in a list
    // changed this way.
    node->lineNumber = after->lineNumber;
    node->next = after->next;
    after->next = node;
  }
  return node;
}

uint32_t xcsDeleteIniAttribute(const char* key, xcsStanzaLine* header) {
  xk::FunctionTrace trace(xk::fn::xcsDeleteIniAttribute);
  uint32_t count = 0;
  if (!header) return 0;
  // prev stays where it is after a removal, so two equal keys in a row both go. The walk looks
  // only at lines behind the header, which itself is never removed.
  for (xcsStanzaLine* prev = header; prev->next;) {
    xcsStanzaLine* n = prev->next;
    if (n->kind == xcsLINE_KEY && std::strcmp(n->key, key) == 0) {
      prev->next = n->next;
      xusDelStanzaLineList(n);
      ++count;
    } else {
      prev = n;
    }
  }
  return count;
}

}  // extern "C"
