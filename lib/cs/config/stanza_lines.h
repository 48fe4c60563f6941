/* Internal header of the common services: making line nodes of stanza lists. */
#ifndef XK_CS_STANZA_LINES_H
#define XK_CS_STANZA_LINES_H

#include "stanza_file.h"

namespace xk {

// A key line node with the key and value as given (value may be null); null without storage.
xcsStanzaLine* newKeyLine(const char* key, const char* value);
// Frees every node of a line list from first on (null frees nothing).
void freeLineList(xcsStanzaLine* first);

}  // namespace xk

#endif
