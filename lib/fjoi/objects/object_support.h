// Internal header of libfjoc23as: what the object classes share: the trace records of the
// operations that call the queuing interface, formatted trace texts, and the definitions of
// the attribute accessors that the public headers declare.
#ifndef FJO_OBJECT_SUPPORT_H
#define FJO_OBJECT_SUPPORT_H

#include <cstdarg>

#include "fjo_items.h"
#include "fjo_trace.h"
#include "function_ids.h"

namespace fjo {

// Writes the entry record at construction and the exit record, with the object's reason at
// that moment, at destruction.
class Traced {
 public:
  Traced(const xk::XkFunction& function, const FjoErr& object) : function_(function), object_(object) {
    FjoTrc::traceEntry(function.component, function.number);
  }
  ~Traced() { FjoTrc::traceExit(function_.component, function_.number, object_.reasonCode()); }
  Traced(const Traced&) = delete;
  Traced& operator=(const Traced&) = delete;

 private:
  xk::XkFunction function_;
  const FjoErr& object_;
};

// One trace text from a printf format.
void traceFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sizes of record arrays: false when count × width leaves 32 bits (or count is negative).
bool arraySize(long count, unsigned int width, size_t& bytes);

}  // namespace fjo

#define FJO_DEFINE_NUMERIC_ATTRIBUTE(Class, accessor, selector)    \
  bool Class::accessor(long& value) { return inquire(selector, value); } \
  long Class::accessor() {                                          \
    long value = -2;                                                \
    accessor(value);                                                \
    return value;                                                   \
  }
#define FJO_DEFINE_TEXT_ATTRIBUTE(Class, accessor, selector, width)                 \
  bool Class::accessor(FjoStr& value) { return inquireText(selector, width, value); } \
  FjoStr Class::accessor() {                                                        \
    FjoStr value;                                                                   \
    accessor(value);                                                                \
    return value;                                                                   \
  }

#endif
