// Fuzzes the trace formatter: any bytes as a trace file, formatted under a fixed template that
// uses every format code, variables, loops, switches, bit flags, macros and $DEFAULT.
#include <cstdint>
#include <cstdio>

#include "trace_formatter.h"

namespace {

const char kTemplate[] =
    "30d 1.0 L=APPL\n"
    "  G8 T8 G16 U4 D4 U2 D2 U1 D1 X4 X3 X0 B0.3 B1.2 A3.4 F4 G8 F8 G8 T4 HB HT\n"
    "  G7 {{ $t = U1 }} $t , 0 \"zero\" , \\* { G16 $D1%X4 $HD%D4 }\n"
    "  G16 {{ $n = U1 * 2 + $HD - $LOGIDX0 / 0 }} LOOP $n { X1 O1 R1 }\n"
    "  BITFLAGS U1 , 0x1 \"one\" , & 0x6 0x2 \"two\"\n"
    "  show ( U1 , U2 ) {{ $DATAPOINTER = $n }} S1 S2 S4 $n%S1 $n%B1.1 $DEFAULT\n"
    "  {{ show ( $a , $b ) $a%U4 \" \" $b%X2 LOOP $a { X1 } }}\n"
    "30e 1.0\n"
    "  G16 {{ $n = $HD - 8 }} $n%S1 G16 {{ $r = $n / 16 }} LOOP $r { \"\\n\" X4 X4 X4 X4 }\n"
    "  {{ $DATAPOINTER = $BASEPOINTER + 3 }} A100 R2000\n"
    "007 1.0 \"other\" $DEFAULT\n"
    "008 1.0 G4 {{ $n = $HD }} LOOP $n { X1 }\n";

const xk::tfmt::TemplateSet& templates() {
  static const xk::tfmt::TemplateSet t = xk::tfmt::readTemplate(kTemplate);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!templates().errors.empty()) __builtin_trap();  // the fixed template must read cleanly
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FILE* out = fopen("/dev/null", "w");
  if (in != nullptr && out != nullptr) {
    xk::tfmt::FormatOptions options;
    options.secondsAndMicroseconds = size % 2 == 0;
    xk::tfmt::formatTrace(in, out, templates(), options);
  }
  if (in != nullptr) fclose(in);
  if (out != nullptr) fclose(out);
  return 0;
}
