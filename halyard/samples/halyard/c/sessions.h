/* The sample back-end's sessions: up to four at once, each with the name/value pairs its
 * browser user has posted. */
#ifndef WZNSAMP2_SESSIONS_H
#define WZNSAMP2_SESSIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_SESSIONS 4
#define MAX_PAIRS 500
#define SESSION_NAME_LENGTH 24

typedef struct Pair {
  char* name;
  char* value;
} Pair;

typedef struct SessionRecord {
  char name[SESSION_NAME_LENGTH]; /* NUL padded; also the reply's message identifier */
  int32_t firstShown;             /* index of the first pair the page lists */
  int32_t pairCount;
  Pair pairs[MAX_PAIRS];
  int32_t exitFlag;
} SessionRecord;

/* The first free slot's new session, named after the slot; null when all are taken. */
SessionRecord* NewSession(void);
/* The session whose name begins with the first four bytes of correlId; null when none. */
SessionRecord* FindSession(const uint8_t* correlId);
void DeleteSession(SessionRecord* session);

/* Adds the pairs of "&name=value" data (changed in place) to the session; pairs past the
 * 500th are not kept. For a new session none of them is shown. */
void ParseString(SessionRecord* session, char* data, int isNew);
/* The value of the first pair with exactly that name, or null. */
const char* GetValue(const SessionRecord* session, const char* name);
/* "+" becomes a blank, "%" and two hexadecimal digits that byte; any other "%" stays. */
void URLDecode(char* text);

#ifdef __cplusplus
}
#endif

#endif
