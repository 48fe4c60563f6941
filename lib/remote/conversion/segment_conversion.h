/* Internal header of the message channel agent, for the send and receive loops and the
 * client-call server: conversion of the chain of message headers in front of message data
 * between byte orders and CCSIDs (rriConvert, which converts whole segments, is declared with
 * the other agent services in agent_services.h).
 *
 * Every length and offset read from the data is checked against the bytes given: a conversion
 * never reads or writes outside them. */
#ifndef XK_REMOTE_SEGMENT_CONVERSION_H
#define XK_REMOTE_SEGMENT_CONVERSION_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct RWRK;

/* The state of one segment's conversion, or of one message whose headers are walked. */
typedef struct RCVC {
  uint32_t localCcsid; /* the CCSID in which this side reads format names */
  uint32_t entryCcsid; /* of the segment on entry */
  uint32_t entryEncoding;
  uint32_t sourceCcsid; /* of the structure about to be converted */
  uint32_t sourceEncoding;
  char formatName[8]; /* of the next structure, in the local CCSID */
  uint32_t targetCcsid;
  uint32_t targetEncoding;
  /* The character-set and encoding fields of the last chained structure walked (null before
   * the first), and the encoding its integers now stand in. */
  uint8_t* previousCharacterSet;
  uint8_t* previousEncoding;
  uint32_t previousIntegerEncoding;
} RCVC;

/* Modes of rriConvertMsgHdrs. */
enum {
  rriCONVERT_XMIT_HEADER = 1, /* a transmission queue header is converted too */
  rriFOLLOW_XMIT_HEADER = 2   /* it is only stepped over */
};

/* Starts a conversion context: the entry values are also the current source. */
void rriStartConversion(RCVC* conversion, uint32_t localCcsid, uint32_t entryCcsid,
                        uint32_t entryEncoding, uint32_t targetCcsid, uint32_t targetEncoding);

/* Walks the headers that start at data while the context's format name names a known one,
 * converting each into the target CCSID and encoding. *length is the number of bytes from data
 * on entry and of those after the last header walked on return; *next points at that byte.
 * 0, a warning of the last character conversion, a structure's reason code, or the internal
 * return code of a failed conversion (recorded in the context). */
xecReturnCode rriConvertMsgHdrs(struct RWRK* context, uint32_t mode, RCVC* conversion,
                                uint32_t* length, uint8_t* data, uint8_t** next);

XCS_END_C

#ifdef __cplusplus
namespace xk::conv {

/* The headers that follow a transmission message's descriptor, converted into this side's
 * CCSID and encoding 546 when the descriptor's format names one ("XK..."); the transmission
 * header and the descriptor are only stepped over. A failure leaves the error block as it was:
 * the message goes on as far as it was converted. */
void convertEmbeddedHeaders(struct RWRK* context, uint8_t* message, uint32_t length);

}  // namespace xk::conv
#endif

#endif
