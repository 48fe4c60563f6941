// The native methods of com.vyr.xk.server.XKSESSION: each builds the queuing interface's
// records from the Java objects, makes one queuing call and writes the results back.
#include <algorithm>
#include <cstring>

#include "internal_error.h"
#include "jni_fields.h"
#include "native_call.h"
#include "native_gmo.h"
#include "native_md.h"
#include "native_od.h"
#include "native_pmo.h"
#include "pinned_array.h"
#include "xkm.h"

using namespace xkbind;

namespace {

// Begin options: this queuing interface reads no field of them but the identity.
struct BeginOptions {
  char eyeCatcher[4];
  int32_t version;
  int32_t options;
};

// The queue-manager name as the connect takes it: a 48-byte field, NUL padded, cut at 48.
struct QmgrName {
  // Zeroed first, so the copy below needs no padding step: "QM1" gives 3 bytes and 45 NULs. A name
  // of 48 bytes or more fills the field and leaves no terminator, so the field must not be read as
  // a C string.
  char field[XK_Q_MGR_NAME_LENGTH] = {};
  QmgrName(NativeCall& call, jstring name, const char* traceText) {
    JNIEnv* env = call.env();
    // A null name is passed on as a field of NULs, and nothing is traced for it.
    if (!name) return;
    const char* chars = env->GetStringUTFChars(name, nullptr);
    if (!chars) {
      // The failed JNI call may have left a Java exception pending, and most JNI functions must
      // not be called while one is. DoException is relied on not to return, since chars is used
      // right after.
      env->ExceptionClear();
      DoException(env, XKCC_FAILED, XKRC_UNEXPECTED_ERROR, kFieldNotFound, "queue-manager name");
    }
    call.trace().trace(kTraceLevel, kSessionClassText, (std::string(traceText) + chars).c_str());
    // The length counts bytes of JNI's modified UTF-8, not Java characters, so accented letters
    // use up the 48 sooner.
    size_t n = std::strlen(chars);
    std::memcpy(field, chars, std::min(n, sizeof field));
    env->ReleaseStringUTFChars(name, chars);
  }
};

// The inquire and the set: the same ten arguments, each length and count checked against its
// array before the call.
struct AttributeCall {
  using Xki = void(int32_t, int32_t, int32_t, int32_t*, int32_t, int32_t*, int32_t, char*,
                   int32_t*, int32_t*);
  // Both callers fill these fields by position in a braced list, so a change of order here has to
  // be made there too.
  JNIEnv* env;
  jint hconn, hobj, selectorCount;
  jintArray selectors;
  jint intCount;
  jintArray intAttrs;
  jint charLength;
  jbyteArray charAttrs;
  jobject compCode, reason;

  // Serves both natives. The function pointer picks the queuing call, compCodeText keeps each
  // one's own trace wording, and copyBack tells whether the arrays carry results.
  void run(const char* method, Xki* xki, const char* compCodeText, bool copyBack) {
    NativeCall(env, method).run(true, compCode, reason, [&](NativeCall& call) {
      // The three checks run in argument order and the first to fail decides the reason. They come
      // before any pinning because the queuing call sees only a count and a bare pointer, and
      // would run past the end of a shorter array.
      if (!fitsArray(env, selectorCount, selectors)) throw ArgumentError{XKRC_SELECTOR_COUNT_ERROR};
      if (!fitsArray(env, intCount, intAttrs)) throw ArgumentError{XKRC_INT_ATTR_COUNT_ERROR};
      if (!fitsArray(env, charLength, charAttrs)) throw ArgumentError{XKRC_CHAR_ATTR_LENGTH_ERROR};
      // Pinned inside the body, so the destructors release the arrays on return and also when
      // something throws. A null array passes a null pointer to the call.
      PinnedInts sel(env, selectors), ints(env, intAttrs);
      PinnedBytes chars(env, charAttrs);
      int32_t cc, rc;
      xki(hconn, hobj, selectorCount, sel.get(), intCount, ints.get(), charLength,
          reinterpret_cast<char*>(chars.get()), &cc, &rc);
      call.codes(compCodeText, cc, rc, compCode, reason);
      // The arrays are only input when copyBack is false, so nothing needs to go back to Java.
      if (!copyBack) return;
      // Whatever the outcome: the queue manager may have filled some before it failed.
      sel.copyBack(selectorCount);
      ints.copyBack(intCount);
      chars.copyBack(charLength);
    });
  }
};

// Shared by both connect natives. A null cno selects the plain call, any other the extended one,
// and the trace texts follow the same choice.
void connect(NativeCall& call, jstring name, const XKCNO* cno, jobject hconn, jobject compCode,
             jobject reason) {
  QmgrName qmgr(call, name, cno ? "QueueManager:" : "Queue manager:");
  // Preset to a failure with handle -1, so the values are defined even before the queuing call
  // fills them.
  int32_t h = -1, cc = XKCC_FAILED, rc = XKRC_UNEXPECTED_ERROR;
  if (cno) XKCONNX(qmgr.field, const_cast<XKCNO*>(cno), &h, &cc, &rc);
  else XKCONN(qmgr.field, &h, &cc, &rc);
  call.codes(cno ? "CompCode is " : "CompCode: ", cc, rc, compCode, reason);
  // A warning still yields a usable connection, so only an outright failure leaves the Java handle
  // holder as it was.
  if (cc != XKCC_FAILED) call.pint().set(hconn, h);
}

}  // namespace

extern "C" {

// JNI writes an underscore inside a Java name as _1, so this binds to the static native _XKCONN.
// The virtual machine finds it by this exact symbol, so renaming either side breaks the link.
void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKCONN(JNIEnv* env, jclass, jstring name,
                                                        jobject hconn, jobject compCode,
                                                        jobject reason) {
  NativeCall(env, "_XKCONN").run(true, compCode, reason, [&](NativeCall& call) {
    connect(call, name, nullptr, hconn, compCode, reason);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKCONNX(JNIEnv* env, jclass, jstring name,
                                                         jint options, jobject hconn,
                                                         jobject compCode, jobject reason) {
  NativeCall(env, "_XKCONNX").run(true, compCode, reason, [&](NativeCall& call) {
    // Starting from the default fills the structure's other fields; only the options come from
    // Java.
    XKCNO cno = XKCNO_DEFAULT;
    cno.options = options;
    connect(call, name, &cno, hconn, compCode, reason);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKDISC(JNIEnv* env, jclass, jobject hconn,
                                                        jobject compCode, jobject reason) {
  // With false here, an internal error leaves compCode and reason unwritten. Once XKDISC has been
  // made, its codes are written whatever the outcome.
  NativeCall(env, "_XKDISC").run(false, compCode, reason, [&](NativeCall& call) {
    // The call takes the handle by address and may change it, so it is read out of the holder
    // first and stored back afterwards unless the call failed.
    int32_t h = call.pint().get(hconn), cc, rc;
    XKDISC(&h, &cc, &rc);
    call.codes("CompCode: ", cc, rc, compCode, reason);
    if (cc != XKCC_FAILED) call.pint().set(hconn, h);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKOPEN(JNIEnv* env, jclass, jint hconn,
                                                        jobject jod, jint options, jobject hobj,
                                                        jobject compCode, jobject reason) {
  NativeCall(env, "_XKOPEN").run(true, compCode, reason, [&](NativeCall& call) {
    // RequireObject runs before the marshaller is built, so a null descriptor ends the call
    // through NativeError before any queue is opened.
    NativeXKOD marshal(env, RequireObject(env, jod));
    XKOD od;
    marshal.Initialise(od);
    call.trace().trace(kTraceLevel, kSessionClassText, "Options is ", options);
    int32_t h = -1, cc, rc;
    XKOPEN(hconn, &od, options, &h, &cc, &rc);
    call.codes("CompCode is ", cc, rc, compCode, reason);
    // After a failure the Java descriptor and the object holder keep their earlier contents. A
    // warning goes on and updates both.
    if (cc == XKCC_FAILED) return;
    call.pint().set(hobj, h);
    marshal.SetJavaXKOD(od);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKCLOSE(JNIEnv* env, jclass, jint hconn,
                                                         jobject hobj, jint options,
                                                         jobject compCode, jobject reason) {
  NativeCall(env, "_XKCLOSE").run(false, compCode, reason, [&](NativeCall& call) {
    int32_t h = call.pint().get(hobj), cc, rc;
    XKCLOSE(hconn, &h, options, &cc, &rc);
    // Unlike XKDISC, this one writes its codes without tracing them.
    call.codesUntraced(cc, rc, compCode, reason);
    if (cc != XKCC_FAILED) call.pint().set(hobj, h);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKGET(JNIEnv* env, jclass, jint hconn, jint hobj,
                                                       jobject jmd, jobject jgmo,
                                                       jint bufferLength, jbyteArray buffer,
                                                       jobject dataLength, jobject compCode,
                                                       jobject reason) {
  NativeCall(env, "_XKGET").run(true, compCode, reason, [&](NativeCall& call) {
    // Checked before anything is marshalled, because XKGET writes up to bufferLength bytes into
    // the pinned storage.
    if (!fitsArray(env, bufferLength, buffer)) throw ArgumentError{XKRC_BUFFER_LENGTH_ERROR};
    NativeXKMD mdMarshal(env, RequireObject(env, jmd));
    NativeXKGMO gmoMarshal(env, RequireObject(env, jgmo));
    XKMD md;
    XKGMO gmo;
    // Get and put prepare the descriptor through different methods, so this call must not be
    // swapped for the one in _XKPUT.
    mdMarshal.InitialiseForGet(md);
    gmoMarshal.Initialise(gmo);
    PinnedBytes data(env, buffer);
    int32_t length = 0, cc, rc;
    XKGET(hconn, hobj, &md, &gmo, bufferLength, data.get(), &length, &cc, &rc);
    call.codes("CompCode: ", cc, rc, compCode, reason);
    // On failure the descriptor, the options, the buffer and dataLength in Java all stay
    // untouched.
    if (cc == XKCC_FAILED) return;
    gmoMarshal.SetJavaXKGMO(gmo);
    mdMarshal.SetJavaXKMD(md);
    // The reported length can exceed the buffer when a message is truncated. With a buffer of 100
    // and a length of 500, 100 bytes are copied while dataLength still receives 500, which tells
    // the caller how much there was.
    jint copied = std::clamp(length, 0, bufferLength);
    // The pinned elements are released without copying back, so this is the step that delivers the
    // message to Java.
    if (copied > 0) env->SetByteArrayRegion(buffer, 0, copied, data.get());
    call.pint().set(dataLength, length);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKPUT(JNIEnv* env, jclass, jint hconn, jint hobj,
                                                       jobject jmd, jobject jpmo,
                                                       jint bufferLength, jbyteArray buffer,
                                                       jobject compCode, jobject reason) {
  NativeCall(env, "_XKPUT").run(true, compCode, reason, [&](NativeCall& call) {
    if (!fitsArray(env, bufferLength, buffer)) throw ArgumentError{XKRC_BUFFER_LENGTH_ERROR};
    NativeXKMD mdMarshal(env, RequireObject(env, jmd));
    // Kept as a local beyond the call because the same object writes the results back through
    // SetJavaXKPMO.
    NativeXKPMO pmoMarshal(env, RequireObject(env, jpmo));
    XKMD md;
    XKPMO pmo;
    mdMarshal.InitialiseForPut(md);
    pmoMarshal.Initialise(pmo);
    // The message is input only, so the pinned bytes are released with no copy back.
    PinnedBytes data(env, buffer);
    int32_t cc, rc;
    XKPUT(hconn, hobj, &md, &pmo, bufferLength, data.get(), &cc, &rc);
    call.codes("CompCode is ", cc, rc, compCode, reason);
    // The Java descriptor and options are refreshed only when the put went through, with or
    // without a warning.
    if (cc == XKCC_FAILED) return;
    mdMarshal.SetJavaXKMD(md);
    pmoMarshal.SetJavaXKPMO(pmo);
  });
}

// Only traces: the put to a queue not opened first is not offered through the natives.
void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKPUT1(JNIEnv* env, jclass, jint, jobject,
                                                        jobject, jobject, jint, jbyteArray,
                                                        jobject compCode, jobject reason) {
  // The empty body makes no queuing call and writes no codes, so compCode and reason keep whatever
  // the caller put in them.
  NativeCall(env, "_XKPUT1").run(false, compCode, reason, [](NativeCall&) {});
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKINQ(JNIEnv* env, jclass, jint hconn, jint hobj,
                                                       jint selectorCount, jintArray selectors,
                                                       jint intCount, jintArray intAttrs,
                                                       jint charLength, jbyteArray charAttrs,
                                                       jobject compCode, jobject reason) {
  AttributeCall call{env, hconn, hobj, selectorCount, selectors, intCount, intAttrs,
                     charLength, charAttrs, compCode, reason};
  // True here because the inquire returns its answers in the caller's arrays.
  call.run("_XKINQ", XKINQ, "CompCode: ", true);
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKSET(JNIEnv* env, jclass, jint hconn, jint hobj,
                                                       jint selectorCount, jintArray selectors,
                                                       jint intCount, jintArray intAttrs,
                                                       jint charLength, jbyteArray charAttrs,
                                                       jobject compCode, jobject reason) {
  AttributeCall call{env, hconn, hobj, selectorCount, selectors, intCount, intAttrs,
                     charLength, charAttrs, compCode, reason};
  // False here because the set only reads the arrays.
  call.run("_XKSET", XKSET, "CompCode is ", false);
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKCMIT(JNIEnv* env, jclass, jint hconn,
                                                        jobject compCode, jobject reason) {
  // Commit changes no handle, so the two codes are its whole result. They are written untraced, as
  // in _XKBACK.
  NativeCall(env, "_XKCMIT").run(false, compCode, reason, [&](NativeCall& call) {
    int32_t cc, rc;
    XKCMIT(hconn, &cc, &rc);
    call.codesUntraced(cc, rc, compCode, reason);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKBACK(JNIEnv* env, jclass, jint hconn,
                                                        jobject compCode, jobject reason) {
  NativeCall(env, "_XKBACK").run(false, compCode, reason, [&](NativeCall& call) {
    int32_t cc, rc;
    XKBACK(hconn, &cc, &rc);
    call.codesUntraced(cc, rc, compCode, reason);
  });
}

void JNICALL Java_com_vyr_xk_server_XKSESSION__1XKBEGIN(JNIEnv* env, jclass, jint hconn, jobject,
                                                         jobject compCode, jobject reason) {
  // The Java options object is an unnamed parameter and is not read; the record below is built
  // from constants instead.
  NativeCall(env, "_XKBEGIN").run(false, compCode, reason, [&](NativeCall& call) {
    // The identity is four characters with blanks and no terminator, followed by version 1 and no
    // options.
    BeginOptions options{{'B', 'O', ' ', ' '}, 1, 0};
    int32_t cc, rc;
    XKBEGIN(hconn, &options, &cc, &rc);
    call.codes("CompCode: ", cc, rc, compCode, reason);
  });
}

}  // extern "C"
