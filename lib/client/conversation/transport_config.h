/* Internal header of the channel code: transport and channel configuration.
 *
 * The transport stanza of the queue manager's "qm.ini" (TCP or LU 6.2) fills the transport
 * fields of the comms parameters; the CHANNELS stanza fills the channel configuration record
 * once per channel context; the listener program's options fill the comms parameters. Each
 * fills only fields that are still unset, so that values set earlier by the caller win. */
#ifndef XK_CLIENT_TRANSPORT_CONFIG_H
#define XK_CLIENT_TRANSPORT_CONFIG_H

#include <stdint.h>

#include "cs_types.h"
#include "error_block.h"
#include "stanza_file.h"

XCS_BEGIN_C

struct CCXP;

/* The CHANNELS stanza: 13 words, each -1 until set (word 0: 0 until read). */
typedef struct cccChannelConfig {
  uint32_t loaded;
  int32_t retryAll;          /* 0 when "RetryAll" is present, whatever its value */
  int32_t maxChannels;
  int32_t maxActiveChannels;
  int32_t maxTries;
  int32_t maxTriesInterval;
  int32_t maxActiveGiven;    /* 1 when "MaxActiveChannels" is present */
  int32_t chinitDiscint;
  int32_t convert;           /* 0 when "Convert" begins with 'n' or 'N' */
  int32_t maxInitiators;
  int32_t bindType;          /* 0 STANDARD, 1 FASTPATH */
  uint16_t adoptNewMCA;
  uint16_t adoptNewMCACheck;
  int32_t adoptNewMCATimeout;
} cccChannelConfig;
static_assert(sizeof(cccChannelConfig) == 13 * 4, "thirteen words");

/* One word of a keyword list and its value. */
typedef struct cccListWord {
  const char* word;
  uint16_t value;
} cccListWord;

xecReturnCode ccxParseIni(struct CCXP* parms, RERR* errorBlock);
xecReturnCode cccGetConfig(const char* qmgrName, cccChannelConfig* config,
                           RERR* errorBlock);
xecReturnCode cciParseListenerParms(int argc, char** argv, struct CCXP* parms,
                                    RERR* errorBlock);

/* Browse callbacks; the user data is a cccStanzaTarget. */
typedef struct cccStanzaTarget {
  struct CCXP* parms;
  cccChannelConfig* config;
  RERR* errorBlock;
} cccStanzaTarget;
uint32_t cciTcpParseIni(void* target, xcsStanzaLine* first, xcsStanzaLine* header,
                        xcsStanzaLine* last);
uint32_t cciLu62ParseIni(void* target, xcsStanzaLine* first, xcsStanzaLine* header,
                         xcsStanzaLine* last);
uint32_t cciGetConfigCallback(void* target, xcsStanzaLine* first, xcsStanzaLine* header,
                              xcsStanzaLine* last);

/* Upper-cases the text, splits it at blanks and commas and ORs the values of its words into
 * *out (starting at 0); a word not in the table (ended by a null word) records
 * rrcE_UNEXPECTED_TOKEN with that word. */
xecReturnCode ParseList(const cccListWord* table, char* text, uint16_t* out, RERR* errorBlock);

/* Fill-if-unset helpers: an i32 only while -1, a blank-padded field or a string only while its
 * first byte is 0xFF, a hexadecimal u16 only while 0xFFFF. */
void getint(int32_t* field, const char* value);
void getstr(char* field, uint32_t width, const char* value);
void getpsz(char* field, uint32_t width, const char* value);
void gethex(uint16_t* field, const char* value);

extern const cccListWord cccAdoptNewMCAWords[];
extern const cccListWord cccAdoptNewMCACheckWords[];

XCS_END_C

#endif
