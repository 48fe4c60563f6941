/* Administration data bags: ordered lists of typed items, named by selectors, that become
 * command-format messages and are read back from them. Every call ends with a completion code
 * and a reason code (xkrc.h). */
#ifndef XKBAG_H
#define XKBAG_H

#include <stdint.h>

#include "xkc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A bag handle: a number that names a bag of the process; XKHB_NONE is no bag. */
typedef int32_t XKHBAG;
#define XKHB_NONE (-2)
#define XKHB_UNUSABLE (-1) /* what xkDeleteBag leaves in the handle */

/* Options of xkCreateBag. */
#define XKCBO_NONE            0x00
#define XKCBO_ADMIN_BAG       0x01 /* list form, reorder and check selectors as well */
#define XKCBO_LIST_FORM       0x02
#define XKCBO_REORDER         0x04
#define XKCBO_CHECK_SELECTORS 0x08
#define XKCBO_COMMAND_BAG     0x10

/* Item types. */
#define XKITEM_INTEGER 1
#define XKITEM_STRING  2
#define XKITEM_BAG     3

/* System selectors. */
#define XKIASY_CODED_CHAR_SET_ID (-1)
#define XKIASY_TYPE              (-2)
#define XKIASY_COMMAND           (-3)
#define XKIASY_MSG_SEQ_NUMBER    (-4)
#define XKIASY_CONTROL           (-5)
#define XKIASY_COMP_CODE         (-6)
#define XKIASY_REASON            (-7)
#define XKIASY_BAG_OPTIONS       (-8)

/* Wildcard selectors, and the selectors of inquiries and of a response's nested bags. */
#define XKSEL_ANY_SELECTOR        (-30001)
#define XKSEL_ANY_USER_SELECTOR   (-30002)
#define XKSEL_ANY_SYSTEM_SELECTOR (-30003)
#define XKIACF_INQUIRY            1074
#define XKIACF_WAIT_INTERVAL      1075
#define XKHA_BAG_HANDLE           4001

/* Item indexes: 0 and above the n-th occurrence. */
#define XKIND_NONE (-1) /* the only occurrence */
#define XKIND_ALL  (-2) /* every occurrence */

void xkCreateBag(int32_t Options, XKHBAG* Bag, int32_t* CompCode, int32_t* Reason);
void xkDeleteBag(XKHBAG* Bag, int32_t* CompCode, int32_t* Reason);
void xkAddInteger(XKHBAG Bag, int32_t Selector, int32_t ItemValue, int32_t* CompCode,
                  int32_t* Reason);
void xkSetInteger(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, int32_t ItemValue,
                  int32_t* CompCode, int32_t* Reason);
void xkInquireInteger(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, int32_t* ItemValue,
                      int32_t* CompCode, int32_t* Reason);
/* BufferLength -1: the string ends at its NUL. */
void xkAddString(XKHBAG Bag, int32_t Selector, int32_t BufferLength, const char* Buffer,
                 int32_t* CompCode, int32_t* Reason);
void xkSetString(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, int32_t BufferLength,
                 const char* Buffer, int32_t* CompCode, int32_t* Reason);
/* CodedCharSetId may be null. */
void xkInquireString(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, int32_t BufferLength,
                     char* Buffer, int32_t* StringLength, int32_t* CodedCharSetId,
                     int32_t* CompCode, int32_t* Reason);
void xkInquireBag(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, XKHBAG* ItemValue,
                  int32_t* CompCode, int32_t* Reason);
void xkInquireItemInfo(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, int32_t* OutSelector,
                       int32_t* ItemType, int32_t* CompCode, int32_t* Reason);
void xkAddInquiry(XKHBAG Bag, int32_t Selector, int32_t* CompCode, int32_t* Reason);
void xkDeleteItem(XKHBAG Bag, int32_t Selector, int32_t ItemIndex, int32_t* CompCode,
                  int32_t* Reason);
void xkClearBag(XKHBAG Bag, int32_t* CompCode, int32_t* Reason);
void xkTruncateBag(XKHBAG Bag, int32_t ItemCount, int32_t* CompCode, int32_t* Reason);
void xkCountItems(XKHBAG Bag, int32_t Selector, int32_t* ItemCount, int32_t* CompCode,
                  int32_t* Reason);
/* An administration command sent to the command queue (AdminQ 0: the library opens it) and
 * its responses collected into ResponseBag as nested bags (ResponseQ 0: a temporary queue). */
void xkExecute(int32_t Hconn, int32_t Command, XKHBAG OptionsBag, XKHBAG AdminBag,
               XKHBAG ResponseBag, int32_t AdminQ, int32_t ResponseQ, int32_t* CompCode,
               int32_t* Reason);
/* One command-format message put from a bag, or got into one (Bag XKHB_NONE: the message is
 * removed and its data thrown away). */
void xkPutBag(int32_t Hconn, int32_t Hobj, XKMD* MsgDesc, XKPMO* PutMsgOpts, XKHBAG Bag,
              int32_t* CompCode, int32_t* Reason);
void xkGetBag(int32_t Hconn, int32_t Hobj, XKMD* MsgDesc, XKGMO* GetMsgOpts, XKHBAG Bag,
              int32_t* CompCode, int32_t* Reason);
/* OptionsBag must be XKHB_NONE. */
void xkBufferToBag(XKHBAG OptionsBag, int32_t BufferLength, const void* Buffer, XKHBAG DataBag,
                   int32_t* CompCode, int32_t* Reason);
void xkBagToBuffer(XKHBAG OptionsBag, XKHBAG DataBag, int32_t BufferLength, void* Buffer,
                   int32_t* DataLength, int32_t* CompCode, int32_t* Reason);
/* Blank padding of a NUL-ended string into a buffer, and back. */
void xkPad(const char* String, int32_t BufferLength, char* Buffer, int32_t* CompCode,
           int32_t* Reason);
void xkTrim(int32_t BufferLength, const char* Buffer, char* String, int32_t* CompCode,
            int32_t* Reason);

#ifdef __cplusplus
}
#endif

#endif
