/*
 * Keeps the sessions in a fixed table that owns them, each record owning its pairs' strings. A
 * request's data is split at its separators first and decoded afterwards, so an encoded "%26"
 * stays inside its value. Pairs are only appended: a repeated name is kept again, while GetValue
 * still returns the first.
 */
#include "sessions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SessionRecord* sessionTable[MAX_SESSIONS];
static const char* const sessionNames[MAX_SESSIONS] = {"alpha", "beta", "gamma", "delta"};

SessionRecord* NewSession(void) {
  for (int slot = 0; slot < MAX_SESSIONS; ++slot) {
    if (sessionTable[slot]) continue;
    SessionRecord* session = calloc(1, sizeof *session);
    if (!session) return NULL;
    /* The copy leaves out the NUL; the zeroed record supplies it. */
    memcpy(session->name, sessionNames[slot], strlen(sessionNames[slot]));
    sessionTable[slot] = session;
    return session;
  }
  return NULL;
}

SessionRecord* FindSession(const uint8_t* correlId) {
  /* Four bytes are enough because the names in sessionNames all differ within them. */
  for (int slot = 0; slot < MAX_SESSIONS; ++slot)
    if (sessionTable[slot] && memcmp(sessionTable[slot]->name, correlId, 4) == 0)
      return sessionTable[slot];
  return NULL;
}

void DeleteSession(SessionRecord* session) {
  for (int slot = 0; slot < MAX_SESSIONS; ++slot)
    if (sessionTable[slot] == session) sessionTable[slot] = NULL;
  for (int32_t i = 0; i < session->pairCount; ++i) {
    free(session->pairs[i].name);
    free(session->pairs[i].value);
  }
  free(session);
}

/* Gives -1 for a NUL as well, which stops URLDecode from reading past the end after a late "%". */
static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void URLDecode(char* text) {
  char* out = text;
  for (char* in = text; *in; ++in) {
    if (*in == '+') {
      *out++ = ' ';
    } else if (*in == '%' && hexValue(in[1]) >= 0 && hexValue(in[2]) >= 0) {
      *out++ = (char)(hexValue(in[1]) * 16 + hexValue(in[2]));
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

static void addPair(SessionRecord* session, const char* name, const char* value) {
  if (session->pairCount >= MAX_PAIRS) return;
  Pair pair = {strdup(name), strdup(value)};
  /* A pair is kept whole or not at all; freeing the null one does nothing. */
  if (!pair.name || !pair.value) {
    free(pair.name);
    free(pair.value);
    return;
  }
  URLDecode(pair.name);
  URLDecode(pair.value);
  session->pairs[session->pairCount++] = pair;
}

void ParseString(SessionRecord* session, char* data, int isNew) {
  printf("Parsing request data...\n");
  char* name = data;
  char* value = NULL;
  /* From "&a=1&b=x=y&c" come a with "1" and b with "x=y"; the empty first piece and c have no "="
     and are dropped. */
  for (char* p = data;; ++p) {
    if (*p == '&' || *p == '\0') {
      int end = *p == '\0';
      *p = '\0';
      if (value) addPair(session, name, value);
      if (end) break;
      name = p + 1;
      value = NULL;
    } else if (*p == '=' && !value) {
      *p = '\0';
      value = p + 1;
    }
  }
  if (isNew) session->firstShown = session->pairCount;
}

const char* GetValue(const SessionRecord* session, const char* name) {
  for (int32_t i = 0; i < session->pairCount; ++i)
    if (strcmp(session->pairs[i].name, name) == 0) return session->pairs[i].value;
  return NULL;
}
