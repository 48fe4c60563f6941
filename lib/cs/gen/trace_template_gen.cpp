// Build-time generator of the trace formatter's default template "vdxtrc.fmt": every record
// type, component and function of the name tables shows by name.
//   usage: xk_trace_template_gen DATA_DIR OUT_FILE
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "table_data.h"

namespace {

using xkgen::Component;
using xkgen::quoted;

// A type number and its label; type_switch turns each row into one case of the template's switch
// on $t.
struct RecordType {
  unsigned number;
  const char* name;
};

// The record types of the trace records (the top byte of their second word).
constexpr RecordType kRecordTypes[] = {
    {0x00, "API entry"},     {0x01, "CEI entry"},      {0x02, "entry"},
    {0x03, "API exit"},      {0x04, "CEI exit"},       {0x05, "exit"},
    {0x06, "text"},          {0x07, "data"},           {0x0E, "message"},
    {0x10, "message text 1"}, {0x11, "message text 2"}, {0x12, "message text 3"},
    {0x13, "sent"},          {0x14, "received"},       {0x15, "start"},
    {0x16, "API text"},      {0x17, "API data"},       {0x1A, "parameters"},
    {0x1B, "parameter detail"}, {0x1C, "entry parameters"}, {0x1D, "flow"},
};

// The macro that prints "function (component)" for a component and function number.
void function_macro(std::ostream& o, const std::vector<Component>& components) {
  o << "  {{ function ( $f , $c )\n    $c";
  for (const Component& c : components) {
    // A component without a display name still gets its own case, so its functions show by name;
    // number 7, say, would be labelled "Unknown(7)".
    std::string name = c.name.empty() ? "Unknown(" + std::to_string(c.number) + ")" : c.name;
    o << "\n    , " << c.number << " { $f";
    // The row index is the function number. A row that names no function is skipped without
    // renumbering the later ones, and its number falls to the default case below.
    for (size_t n = 0; n < c.functions.size(); ++n)
      if (xkgen::names_a_function(c.functions[n]))
        o << "\n      , " << n << ' ' << quoted(c.functions[n]);
    o << "\n      , \\* { \"Unknown(" << c.number << ",\" $f%D4 \")\" }\n      \" (\" "
      << quoted(name) << " \")\" }";
  }
  o << "\n    , \\* { \"Unknown(\" $c%D4 \",\" $f%D4 \") (Unknown(\" $c%D4 \"))\" }\n  }}\n";
}

// Both callers emit {{ $t = U1 }} just before this text, because the switch reads $t.
void type_switch(std::ostream& o) {
  o << "  $t";
  for (const RecordType& t : kRecordTypes) {
    std::string label = t.name;
    // Pads to 16 columns but keeps at least one blank: "API entry" grows from 9 to 16, "parameter
    // detail" from 16 to 17.
    label.resize(label.size() < 16 ? 16 : label.size() + 1, ' ');
    // Numbers are written in decimal, so 0x0E becomes case 14, the form the hand-written cases in
    // template_text use too.
    o << "\n    , " << t.number << ' ' << quoted(label);
  }
  o << "\n    , \\* { \"type \" $t%X1 \"         \" }\n";
}

std::string template_text(const std::vector<Component>& components) {
  std::ostringstream o;
  o << "# Default trace format template of the Telvaran client run time, generated at build\n"
       "# time from the name tables. 30d: entry, exit and start records; 30e: texts, data,\n"
       "# parameters, channel flows and messages; 007: any other record; 008: a dump of the\n"
       "# record, run by $DEFAULT.\n\n";
  o << "30d 1.0 L=APPL\n"
       "  G8 T8 \"  pid \" G20 U4 \" tid \" U4 \"  \" G7 {{ $t = U1 }}\n";
  type_switch(o);
  // Cases 3, 4 and 5 are the exit types, whose word at offset 16 is a return code; 21 (0x15,
  // start) shows no such word.
  o << "  G4 function ( U2 , U1 )\n"
       "  $t , 3 { \" rc \" G16 {{ $w = U4 }} $w%X4 } , 4 { \" rc \" G16 {{ $w = U4 }} $w%X4 }\n"
       "    , 5 { \" rc \" G16 {{ $w = U4 }} $w%X4 } , 21 { }\n"
       "    , \\* { \" data \" G16 {{ $w = U4 }} $w%X4 }\n"
       "  \" depth \" G28 U4\n";
  // Emitted once, within the 30d text, although 30e calls the macro as well.
  function_macro(o, components);
  o << "\n30e 1.0 L=APPL\n"
       "  G8 T8 \"  \" G7 {{ $t = U1 }}\n";
  type_switch(o);
  // Component 0 prints no function. In dump, $n = 40 gives two lines of 16 bytes and a last one of
  // 8.
  o << "  G6 U1 , 0 { } , \\* { G4 function ( U2 , U1 ) } G16 {{ $n = $HD - 8 }}\n"
       "  $t , 14 { \" probe \" U4 \" code \" {{ $w = U4 }} $w%X4 \" inserts \" U4 \" \" U4 }\n"
       "    , 7 { dump ( $n ) } , 19 { dump ( $n ) } , 20 { dump ( $n ) } , 23 { dump ( $n ) }\n"
       "    , \\* { \"\\n\" $n%S1 }\n"
       "  {{ dump ( $n )\n"
       "    {{ $r = $n / 16 }} LOOP $r { \"\\n\" X4 X4 X4 X4 }\n"
       "    {{ $k = $n - $r * 16 }} $k , 0 { } , \\* { \"\\n\" LOOP $k { X1 } }\n"
       "  }}\n";
  o << "\n007 1.0 L=APPL\n"
       "  \"hook type \" HT \", \" HB \" bytes\" $DEFAULT\n";
  // This dump ends where those of 30e do: 4 + ($HD + 4) and 16 + ($HD - 8) are both $HD + 8.
  o << "\n008 1.0 L=APPL\n"
       "  G4 {{ $n = $HD + 4 }} dump ( $n )\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " DATA_DIR OUT_FILE\n";
    return 2;
  }
  try {
    // The text is complete before the output is opened, so a data error leaves an existing file
    // untruncated.
    std::string text = template_text(xkgen::read_components(argv[1]));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the test below also catches a late write failure, as well as
    // a failed open.
    out.close();
    if (!out) throw xkgen::DataError(std::string(argv[2]) + ": cannot be written");
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
