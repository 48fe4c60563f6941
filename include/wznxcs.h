/* The web gateway's own services: start, trace, catalogue messages, failure reports and
 * code-set conversion, as libwznkern_r exports them to the gateway's programs and plug-ins and to
 * programs that load the library.
 *
 * These calls share no state with the common services library. xcsConvertString,
 * xcsQueryCCSIDType and xcsConvertInserts carry the same names as calls of that library but are
 * the gateway's own; each library binds its own callers to its own definitions. */
#ifndef WZNXCS_H
#define WZNXCS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WZNXCS_EXPORT __attribute__((visibility("default")))

/* Internal return code of the gateway's services: severity in the top byte, the catalogue
 * message number as hexadecimal digits in the low 16 bits. Compared and printed as a signed
 * 32-bit number: conversions also return -12 to -15. */
typedef int32_t pjtRC;

/* Inserts of a catalogue message or failure report: two numbers and three texts. The CCSID of
 * each text is carried but not used for conversion; a null text is no insert. */
typedef struct pjtTextInsert {
  uint32_t ccsid;
  const char* text;
} pjtTextInsert;

typedef struct pjtInserts {
  int32_t numeric1;
  int32_t numeric2;
  pjtTextInsert text[3];
} pjtInserts;

/* Start, once per process (later calls with the same prefix return at once). */
WZNXCS_EXPORT pjtRC InitCommonServices(const char* prefix);
WZNXCS_EXPORT void wzn_InitCommonServices(const char* prefix);
WZNXCS_EXPORT pjtRC pjtTermCommonServices(void);

/* Trace records of gateway methods, named "Class::method"; they start the services on first
 * use. */
WZNXCS_EXPORT void wznxtr_entry(const char* name);
WZNXCS_EXPORT void wznxtr_exit(const char* name, pjtRC rc);
WZNXCS_EXPORT void wznxtr_text(const char* text);

/* Set while the trace file is open, and while user trace is asked for. */
WZNXCS_EXPORT extern volatile int32_t xtrTraceIsOn;
WZNXCS_EXPORT extern volatile int32_t xtrUserTrace;

/* Options of pjtGetMessage: the header choice, optionally with wrapping at 80 columns. */
#define PJT_MSG_HEADER 2
#define PJT_MSG_NO_HEADER 3
#define PJT_MSG_WRAP 0x8

/* Catalogue messages. Any buffer may be null with length 0. */
WZNXCS_EXPORT pjtRC pjtGetMessage(uint32_t id, uint32_t options, pjtInserts inserts,
                                  uint32_t ccsid, char* message, uint32_t messageLength,
                                  char* explanation, uint32_t explanationLength, char* response,
                                  uint32_t responseLength);
/* The gateway's form: no header, no wrapping; the two words are not read. */
WZNXCS_EXPORT pjtRC wznxGetMessage(uint32_t id, uint32_t unused1, pjtInserts inserts,
                                   uint32_t unused2, char* message, uint32_t messageLength,
                                   char* explanation, uint32_t explanationLength, char* response,
                                   uint32_t responseLength);
/* The text with its inserts in a new buffer that the caller frees with free(). */
WZNXCS_EXPORT pjtRC pjtConvertInserts(uint32_t id, const char* text, pjtInserts inserts,
                                      uint32_t ccsid, char** result, uint32_t* resultLength);
/* Copies text into out with %1 to %5 replaced; 0x10806133 when it did not fit, else rc. */
WZNXCS_EXPORT pjtRC AddInserts(const char* text, char* out, uint32_t outLength,
                               pjtInserts inserts, pjtRC rc);

/* First-failure reports: major and minor code in the numbers, comments in the texts. */
WZNXCS_EXPORT pjtRC wzn_xcsPVDR(uint16_t component, uint16_t function, int32_t probe,
                                pjtInserts inserts);
WZNXCS_EXPORT pjtRC pjt_xcsPVDR(const char* functionName, int32_t probe, pjtInserts inserts);

/* Code-set conversion. *outputLength is the room on entry and the bytes written on return. */
WZNXCS_EXPORT pjtRC xcsConvertString(int32_t fromCCSID, int32_t toCCSID, const char* input,
                                     int32_t inputLength, char* output, int32_t* outputLength);
/* type[0] the encoding (1 host, 2 or 3 PC), type[1] the class (1 single, 2 double, 3 mixed). */
WZNXCS_EXPORT pjtRC xcsQueryCCSIDType(int32_t ccsid, uint32_t type[2]);
/* Eight strings for %1 to %8 in one allocation that the caller frees; *count becomes 8. */
WZNXCS_EXPORT pjtRC xcsConvertInserts(uint32_t id, pjtInserts inserts, char*** result,
                                      int32_t* count);

/* Kind 1 local time, 2 UTC; the date as strftime "%x ", the time as "%H:%M:%S". */
WZNXCS_EXPORT pjtRC pjtQueryDateTime2(uint16_t kind, char* date, char* time, uint16_t dateLength,
                                      uint16_t timeLength);
/* Sleeps whole seconds, rounding up. */
WZNXCS_EXPORT void pjtSleep(uint32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif
