// The exported calls that put a bag as one command-format message and get one into a bag.
#include <cstring>
#include <initializer_list>

#include "bag.h"
#include "call_frame.h"
#include "pcf_conversion.h"
#include "storage.h"
#include "xkbag.h"
#include "xki_binding.h"
#include "xkrc.h"

using namespace xk::bag;

namespace {

// Puts a bag as one message and gets one message into a bag. Each call runs a chain of checks in
// which the first failure is reported and no queuing call is made; only the last branch does the
// work. xkPutBag converts the bag into a temporary buffer and puts that. xkGetBag gets into a
// buffer that grows when the message is truncated and then converts it, or drops the message when
// the handle is kNoBag.
constexpr int32_t kGetConvert = 0x4000;
constexpr int32_t kGetAcceptTruncated = 0x40;
constexpr int32_t kFirstReplyLength = 4096;

// Compares all 8 characters, trailing blanks included, so the field needs no terminator.
bool pcfFormat(const char* format) {
  for (const char* f : {"XKADMIN ", "XKEVENT ", "XKPCF   "})
    if (std::memcmp(format, f, 8) == 0) return true;
  return false;
}

// The caller's structure must hold the whole of its version, where the queuing call may write.
bool wholeVersion(const void* p, std::initializer_list<uint32_t> lengths) {
  // The version sits at offset 4, so 8 bytes must be readable before it can choose the length.
  if (!readable(p, 8)) return false;
  int32_t version;
  std::memcpy(&version, static_cast<const uint8_t*>(p) + 4, sizeof version);
  // Version 2 takes the second length; a version outside the list, such as 0 or 9, is checked
  // against the first.
  const uint32_t length = version >= 1 && size_t(version) <= lengths.size()
                              ? lengths.begin()[version - 1]
                              : lengths.begin()[0];
  return writable(p, length);
}

void* getMem(uint32_t length) {
  void* p = nullptr;
  return xcsGetMem(xk::fn::zaiXKGetBag, length, 0, &p) == 0 ? p : nullptr;
}

}  // namespace

extern "C" void xkPutBag(int32_t hconn, int32_t hobj, XKMD* md, XKPMO* pmo, XKHBAG bag,
                         int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkPutBag, xk::fn::zaiXKPutBag, "xkPutBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Hconn:", hconn);
  d.value("Hobj:", hobj);
  d.line("Msgdesc       : Refer to XKPUT");
  d.line("Putmsgopts    : Refer to XKPUT");
  d.value("Bag:", bag);
  d.outputs({});
  ZABG* b = bagOf(bag);
  int32_t command = 0, length = 0, type = 0;
  char format[8];
  uint8_t* buffer = nullptr;
  if (b == nullptr) {
    f.fail(XKRC_HBAG_ERROR);
  } else if (!wholeVersion(md, {XKMD_LENGTH_1, XKMD_LENGTH_2})) {
    f.fail(XKRC_MD_ERROR);
  } else if (!wholeVersion(pmo, {XKPMO_LENGTH_1, XKPMO_LENGTH_2})) {
    f.fail(XKRC_PMO_ERROR);
  } else if (md->encoding != XKENC_NATIVE) {
    f.fail(XKRC_ENCODING_NOT_SUPPORTED);
  } else if (!pcfFormat(md->format)) {
    f.fail(XKRC_FORMAT_NOT_SUPPORTED);
  } else if (xkiCalls().put == nullptr) {
    f.fail(XKRC_UNEXPECTED_ERROR);
  } else {
    // The conversion takes the command as an argument, so it is inquired first; a failure here
    // skips both the conversion and the put.
    zaiInquireInteger(b, kSelCommand, kOnlyItem, &command, cc, rc);
    if (*cc == XKCC_OK)
      zaiBagToPCFMsgInXKAIBuffer(b, command, &buffer, &length, &type, format, cc, rc);
    // The caller's descriptor goes unchanged: its type and format are the caller's choice.
    if (*cc == XKCC_OK) xkiCalls().put(hconn, hobj, md, pmo, length, buffer, cc, rc);
    // Reached after success and failure alike; buffer is still null when the inquiry failed.
    zaiFreeXKAIBuffer(&buffer);
  }
  d.exit({"Hconn", "Hobj"});
  d.line("Msgdesc       : Refer to XKPUT");
  d.line("Putmsgopts    : Refer to XKPUT");
  d.input("Bag");
  d.codes(cc, rc);
}

extern "C" void xkGetBag(int32_t hconn, int32_t hobj, XKMD* md, XKGMO* gmo, XKHBAG bag,
                         int32_t* cc, int32_t* rc) {
  CallFrame f(xk::fn::xkGetBag, xk::fn::zaiXKGetBag, "xkGetBag", cc, rc);
  ApiDump d(f);
  d.entry();
  d.value("Hconn:", hconn);
  d.value("Hobj:", hobj);
  d.line("Msgdesc       : Refer to XKGET");
  d.line("Getmsgopts    : Refer to XKGET");
  d.value("Bag:", bag);
  d.outputs({});
  // kNoBag is not looked up as a handle, so a null b is an error only when discard is false.
  const bool discard = bag == kNoBag;
  ZABG* b = discard ? nullptr : bagOf(bag);
  if (!discard && b == nullptr) {
    f.fail(XKRC_HBAG_ERROR);
  } else if (b != nullptr && b->systemBag) {
    f.fail(XKRC_SYSTEM_BAG_NOT_ALTERABLE);
  } else if (!wholeVersion(md, {XKMD_LENGTH_1, XKMD_LENGTH_2})) {
    f.fail(XKRC_MD_ERROR);
  } else if (!wholeVersion(gmo, {XKGMO_LENGTH_1, XKGMO_LENGTH_2, XKGMO_LENGTH_3})) {
    f.fail(XKRC_GMO_ERROR);
  } else if ((gmo->options & kGetConvert) && md->encoding != XKENC_NATIVE) {
    f.fail(XKRC_ENCODING_NOT_SUPPORTED);
  } else if (gmo->options & kGetAcceptTruncated) {
    // The loop below needs a get that fails on truncation to learn the message's length, so the
    // caller may not ask for truncated messages to be accepted.
    f.fail(XKRC_OPTIONS_ERROR);
  } else if (xkiCalls().get == nullptr) {
    f.fail(XKRC_UNEXPECTED_ERROR);
  } else {
    // What a retry after a truncated message restores, so that the same message is got again.
    uint8_t messageId[sizeof md->messageId], correlationId[sizeof md->correlationId];
    std::memcpy(messageId, md->messageId, sizeof messageId);
    std::memcpy(correlationId, md->correlationId, sizeof correlationId);
    const int32_t encoding = md->encoding, ccsid = md->characterSet;
    const int32_t options = gmo->options;
    // A discard offers no buffer and accepts truncation, so the message is taken without its data.
    // The warning this gives becomes success at the end.
    int32_t size = discard ? 0 : kFirstReplyLength;
    uint8_t* buffer = nullptr;
    if (discard) gmo->options |= kGetAcceptTruncated;
    if (!discard && (buffer = static_cast<uint8_t*>(getMem(uint32_t(size)))) == nullptr)
      f.fail(XKRC_STORAGE_NOT_AVAILABLE);
    int32_t length = 0;
    // The first pass enters with XKCC_OK; after that only a truncated message leads to another
    // pass. A failed first allocation skips the loop, since its reason is a different one.
    while (*cc == XKCC_OK || (*rc == XKRC_TRUNCATED_MSG_FAILED && !discard)) {
      if (*cc != XKCC_OK) {
        // Grows to the message's length (three times when it came back as the buffer's own),
        // and only ever grows: a size not above the one held ends the call with the 2080.
        const int64_t wanted = length == size ? int64_t(length) * 3 : length;
        // With 4096 bytes held, a reported length of 10000 asks for 10000, and a reported 4096
        // asks for 12288. The product is taken in 64 bits and capped at INT32_MAX.
        const int32_t next = wanted > INT32_MAX ? INT32_MAX : int32_t(wanted);
        if (next <= size) break;
        // The truncated data is not needed, so the old buffer goes before the larger one is
        // requested. If that request fails, buffer is null and the free after the loop is skipped.
        xcsFreeMem(xk::component::kApplicationInterface, buffer);
        if ((buffer = static_cast<uint8_t*>(getMem(uint32_t(next)))) == nullptr) {
          f.fail(XKRC_STORAGE_NOT_AVAILABLE);
          break;
        }
        size = next;
        std::memcpy(md->messageId, messageId, sizeof messageId);
        std::memcpy(md->correlationId, correlationId, sizeof correlationId);
        // With conversion these two fields are also input to the get, so the retry must start from
        // the caller's values, not from those the last get left.
        if (options & kGetConvert) {
          md->encoding = encoding;
          md->characterSet = ccsid;
        }
        *cc = XKCC_OK;
        *rc = XKRC_NONE;
      }
      xkiCalls().get(hconn, hobj, md, gmo, size, buffer, &length, cc, rc);
      if (*cc == XKCC_OK) break;
    }
    if (*cc == XKCC_OK && !discard) {
      // Format and encoding now describe the message that was got, so they can be checked only
      // here, before its bytes are read as a command-format message.
      if (!pcfFormat(md->format))
        f.fail(XKRC_FORMAT_NOT_SUPPORTED);
      else if (md->encoding != XKENC_NATIVE)
        f.fail(XKRC_ENCODING_NOT_SUPPORTED);
      else
        zaiPCFMsgToBag(length, buffer, b, cc, rc);
    }
    if (buffer != nullptr) xcsFreeMem(xk::component::kApplicationInterface, buffer);
    if (discard) {
      // Takes back the option added for the discard, so the caller's options are unchanged.
      gmo->options = options;
      if (*cc == XKCC_WARNING && *rc == XKRC_TRUNCATED_MSG_ACCEPTED) {
        *cc = XKCC_OK;
        *rc = XKRC_NONE;
      }
    }
  }
  d.exit({"Hconn", "Hobj"});
  d.line("Msgdesc       : Refer to XKGET");
  d.line("Getmsgopts    : Refer to XKGET");
  d.input("Bag");
  d.codes(cc, rc);
}
