/*
 * Prints the tables that close a run, each a heading followed by its types or element names.
 * Headings after the first begin with a line end, which leaves a blank line between tables.
 */
#include "run/report.h"

#include "run/messages.h"

namespace rcdrop::run {

void print_type_table(text_sink& out, const type_table& table) {
  int on_line = 0;
  // An 8-bit counter would wrap from 255 to 0 and never end the loop.
  for (int t = 0; t < 256; ++t) {
    if (!table.test(static_cast<std::uint8_t>(t))) continue;
    ++on_line;
    if (on_line == 1) {
      out.print("%02X", t);
    } else if (on_line == 20) {
      out.print(" %02X\n", t);
      on_line = 0;
    } else {
      out.print(" %02X", t);
    }
  }
  // A full row has already ended its line, so 20 types get no second line end.
  if (on_line > 0) out.print("\n");
}

void print_report(text_sink& out, bool delete_all, const type_table& seen_types,
                  const type_table& target_types, const type_table& deleted_types) {
  out.print("record:\n");
  print_type_table(out, seen_types);
  if (!delete_all) {
    out.print("\ntarget:\n");
    print_type_table(out, target_types);
  }
  out.print("\ndeleted:\n");
  print_type_table(out, deleted_types);
}

void print_left_out(text_sink& out, const std::vector<std::u16string>& left_out) {
  out.print("\nleft out:\n");
  for (const std::u16string& name : left_out) out.print("%s\n", element_name_text(name).c_str());
}

}  // namespace rcdrop::run
