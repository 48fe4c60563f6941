// The queue manager's own services in libxkm: connect with local options, user adoption,
// scratch pads, prepare and resolve, the ini details and data conversion.
#include <cstring>

#include "byte_codec.h"
#include "client_connection.h"
#include "cs_types.h"
#include "names.h"
#include "text_convert.h"
#include "xkm.h"

using namespace xkqm;

namespace {

// Return code of the details services when the value asked for is empty.
constexpr uint32_t kQmgrNotAvailable = 0x2080080B;

void setResult(int32_t* compCode, int32_t* reason, int32_t cc, int32_t rc) {
  *compCode = cc;
  *reason = rc;
}

// For requests whose reply is needed only for its two codes. True means that the daemon answered,
// so a caller that acts on success must test compCode as well.
bool simpleCall(int32_t hconn, FrameWriter& w, int32_t* compCode, int32_t* reason) {
  FrameReader* r = nullptr;
  return callQmgr(hconn, w, r, compCode, reason);
}

void copyText(char* out, size_t room, const std::string& text) {
  // `room` counts the terminating null: with room 49, at most 48 characters are copied and longer
  // text is cut.
  size_t n = text.size() < room - 1 ? text.size() : room - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

extern "C" {

void lpiSPFJOConnect(char* qmgrName, XKLCNO* lcno, XKCNO* cno, int32_t* hconn,
                     int32_t* compCode, int32_t* reason) {
  // The eye-catcher is tested before any other field is used. A null structure is allowed and
  // stands for mode 1 and options 0 in the connect below.
  if (lcno && std::memcmp(lcno->eyeCatcher, XKLCNO_STRUC_ID, 4) != 0)
    return setResult(compCode, reason, XKCC_FAILED, XKRC_OPTIONS_ERROR);
  if (cno && std::memcmp(cno->eyeCatcher, XKCNO_STRUC_ID, 4) != 0)
    return setResult(compCode, reason, XKCC_FAILED, XKRC_CNO_ERROR);
  connectQmgr(qmgrName, lcno ? lcno->mode : 1, lcno ? lcno->options : 0, hconn, compCode, reason);
}

void lpiSPIAdoptUser(int32_t hconn, int32_t options, char* userId,
                     char* applicationName, int32_t applicationType,
                     uint8_t* accountingToken, int32_t reserved, int32_t* compCode,
                     int32_t* reason) {
  (void)reserved;
  char user[XK_USER_ID_LENGTH], appl[XK_PUT_APPL_NAME_LENGTH];
  // A null token is sent as zeros and a null name as blanks, so the fields keep their widths and
  // places in the request whatever the caller leaves out.
  uint8_t token[XK_ACCOUNTING_TOKEN_LENGTH] = {};
  padded(user, sizeof user, userId ? trimmed(userId, sizeof user) : "");
  padded(appl, sizeof appl, applicationName ? trimmed(applicationName, sizeof appl) : "");
  if (accountingToken) std::memcpy(token, accountingToken, sizeof token);
  FrameWriter w;
  w.u32(uint32_t(Verb::adopt)).i32(options).raw(user, sizeof user).raw(appl, sizeof appl);
  w.i32(applicationType).raw(token, sizeof token);
  simpleCall(hconn, w, compCode, reason);
}

void lpiSPIAlter(int32_t hconn, int32_t phase, XKLCNO* lcno, int32_t* compCode,
                 int32_t* reason) {
  FrameWriter w;
  // Of the whole structure only the options travel; a null one sends 0.
  w.u32(uint32_t(Verb::alter)).i32(phase).i32(lcno ? lcno->options : 0);
  simpleCall(hconn, w, compCode, reason);
}

void lpiQMUserInit(uint32_t* status, uint32_t* reason) {
  *status = 0;
  *reason = 0;
}

uint32_t lpiObtainQMDetails(char* qmgrName48, char* qmgrName, char* directory,
                            char* prefix) {
  // With neither name given, the question is about the default prefix. No directory belongs to
  // that, so it comes back empty, and a missing prefix is an error only if the caller asked for
  // it.
  if (!qmgrName48 && !qmgrName) {
    std::string p;
    bool found = readDefaultPrefix(p);
    if (directory) directory[0] = '\0';
    if (prefix) copyText(prefix, 1025, p);
    return prefix && !found ? kQmgrNotAvailable : 0;
  }
  // The null-terminated name wins when both are given; the other is read as a field of 48
  // characters.
  std::string name = qmgrName ? std::string(qmgrName) : trimmed(qmgrName48, 48);
  // Cuts at the first blank, so "QM1  " becomes "QM1". Without a blank, find gives npos and the
  // whole name is kept.
  name = name.substr(0, name.find(' '));
  QmgrStanza s;
  bool found = readQmgrStanza(name, s);
  // The caller's buffers must hold 1025 and 49 bytes. They are written before the result is
  // judged, so they change even when the call fails.
  if (prefix) copyText(prefix, 1025, s.prefix);
  if (directory) copyText(directory, 49, s.directory);
  // An empty value counts as a failure only for a buffer the caller passed: asking for the prefix
  // alone succeeds when just the directory is empty.
  if (!found || (prefix && s.prefix.empty()) || (directory && s.directory.empty()))
    return kQmgrNotAvailable;
  return 0;
}

uint32_t lpiGetDefaultQmgrName(char* qmgrName) {
  std::string name;
  // On failure the caller's field is left as it was.
  if (!readDefaultQmgr(name)) return kQmgrNotAvailable;
  padded(qmgrName, XK_Q_MGR_NAME_LENGTH, name);
  return 0;
}

void lpiSPICreateScratchPad(int32_t hconn, char* name, int32_t size, int32_t options,
                            int32_t* compCode, int32_t* reason) {
  FrameWriter w;
  // Exactly 48 bytes are read from `name`, so a shorter string must already be padded by the
  // caller. The open and the delete read it the same way.
  w.u32(uint32_t(Verb::spCreate)).raw(name, 48).i32(size).i32(options);
  simpleCall(hconn, w, compCode, reason);
}

void lpiSPIOpenScratchPad(int32_t hconn, char* name, int32_t* handle,
                          int32_t* compCode, int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::spOpen)).raw(name, 48);
  FrameReader* r = nullptr;
  *handle = -1;
  // The handle is read only from a successful reply; with no reply or a refusal the caller keeps
  // the -1 set above.
  if (callQmgr(hconn, w, r, compCode, reason) && *compCode != XKCC_FAILED) *handle = r->i32();
}

void lpiSPIQueryScratchPad(int32_t hconn, int32_t handle, int32_t options,
                           int32_t* length, void* buffer, int32_t* compCode,
                           int32_t* reason) {
  FrameWriter w;
  // On the way in, the length is the room in the caller's buffer.
  w.u32(uint32_t(Verb::spQuery)).i32(handle).i32(options).i32(*length);
  FrameReader* r = nullptr;
  if (!callQmgr(hconn, w, r, compCode, reason) || *compCode == XKCC_FAILED) return;
  // The reply is read in order: first the length the daemon reports, then the data. With room for
  // 100 bytes and a reported length of 250, at most 100 bytes are copied and *length becomes 250,
  // which tells the caller that a larger buffer is needed.
  int32_t full = r->i32();
  std::vector<uint8_t> data = r->blob();
  if (data.size() > size_t(*length)) data.resize(size_t(*length));
  std::memcpy(buffer, data.data(), data.size());
  *length = full;
}

void lpiSPIUpdateScratchPad(int32_t hconn, int32_t handle, int32_t options,
                            int32_t length, void* buffer, int32_t* compCode,
                            int32_t* reason) {
  // A null buffer is accepted only with length 0. Refusing negative lengths here also keeps the
  // conversion to size_t below from making a huge one.
  if (length < 0 || (length > 0 && !buffer))
    return setResult(compCode, reason, XKCC_FAILED, XKRC_BUFFER_LENGTH_ERROR);
  FrameWriter w;
  w.u32(uint32_t(Verb::spUpdate)).i32(handle).i32(options).blob(buffer, size_t(length));
  simpleCall(hconn, w, compCode, reason);
}

void lpiSPICloseScratchPad(int32_t hconn, int32_t* handle, int32_t* compCode,
                           int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::spClose)).i32(*handle);
  // The caller's handle is cleared only when the daemon has closed the pad; after a failure it can
  // be used to try again.
  if (simpleCall(hconn, w, compCode, reason) && *compCode != XKCC_FAILED) *handle = -1;
}

void lpiSPIDeleteScratchPad(int32_t hconn, char* name, int32_t* compCode,
                            int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::spDelete)).raw(name, 48);
  simpleCall(hconn, w, compCode, reason);
}

void lpiSPIPrepare(int32_t hconn, int32_t* compCode, int32_t* reason) {
  FrameWriter w;
  w.u32(uint32_t(Verb::prepare));
  simpleCall(hconn, w, compCode, reason);
}

void lpiSPIResolveTransaction(int32_t hconn, uint8_t* unitOfWork, int32_t action,
                              int32_t* compCode, int32_t* reason) {
  FrameWriter w;
  // The identifier is binary and sent at its full fixed length, so the caller must supply
  // XK_UOW_ID_LENGTH bytes.
  w.u32(uint32_t(Verb::resolve)).raw(unitOfWork, XK_UOW_ID_LENGTH).i32(action);
  simpleCall(hconn, w, compCode, reason);
}

void vpiConvertData(int32_t hconn, XKMD* md, int32_t targetEncoding,
                    int32_t targetCcsid, int32_t bufferLength, void* buffer,
                    int32_t* dataLength, int32_t* compCode, int32_t* reason) {
  (void)hconn;
  if (!md || std::memcmp(md->eyeCatcher, XKMD_STRUC_ID, 4) != 0)
    return setResult(compCode, reason, XKCC_FAILED, XKRC_MD_ERROR);
  // dataLength is the size of the message and bufferLength the room it may grow into. A null
  // buffer is accepted only when that room is 0.
  if (!dataLength || *dataLength < 0 || bufferLength < *dataLength || (bufferLength > 0 && !buffer))
    return setResult(compCode, reason, XKCC_FAILED, XKRC_BUFFER_LENGTH_ERROR);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The work is done on copies of data and descriptor, so both warning returns below leave the
  // caller's buffer, length and descriptor unconverted but consistent.
  std::vector<uint8_t> data(bytes, bytes + *dataLength);
  XKMD converted = *md;
  // Data conversion here knows no queue-manager character set of its own: 0 means 819.
  int32_t rc = convertMessage(converted, targetCcsid, targetEncoding, 819, data);
  if (rc != XKRC_NONE) return setResult(compCode, reason, XKCC_WARNING, rc);
  // Conversion can lengthen the data: if 100 bytes become 150 and the buffer holds 120, nothing is
  // copied back and the caller gets the warning.
  if (data.size() > size_t(bufferLength))
    return setResult(compCode, reason, XKCC_WARNING, XKRC_CONVERTED_MSG_TOO_BIG);
  // An empty message may come with a null buffer, which must not be passed to memcpy.
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  *dataLength = int32_t(data.size());
  // Only the three fields that describe the data go back, together with the data they describe;
  // the rest of the caller's descriptor is not touched.
  std::memcpy(md->format, converted.format, sizeof md->format);
  md->characterSet = converted.characterSet;
  md->encoding = converted.encoding;
  setResult(compCode, reason, XKCC_OK, XKRC_NONE);
}

}  // extern "C"
