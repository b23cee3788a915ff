/*
 * Formats the closing report of record types twice over, once to a FILE and once appended to a
 * string. Each report function writes the headings and leaves the lists to its own table function.
 * The two paths share no formatting code, so a change to a heading, the spacing or the line length
 * has to be made in both for the texts to stay the same.
 */
#include "run/report.h"

namespace rcdrop {

void print_type_table(std::FILE* out, const type_table& table) {
  int on_line = 0;
  for (int t = 0; t < 256; ++t) {
    if (!table.test(static_cast<std::uint8_t>(t))) continue;
    ++on_line;
    if (on_line == 1) {
      std::fprintf(out, "%02X", t);
    } else if (on_line == 20) {
      std::fprintf(out, " %02X\n", t);
      // Back to 0, so that a table of exactly 20 types gets no second line feed after the loop;
      // with 21, the last stands alone and is ended there.
      on_line = 0;
    } else {
      std::fprintf(out, " %02X", t);
    }
  }
  if (on_line > 0) std::fprintf(out, "\n");
}

void print_report(std::FILE* out, bool clean_end, bool delete_all, const type_table& seen_types,
                  const type_table& target_types, const type_table& deleted_types) {
  if (!clean_end) std::fprintf(out, "read biff error.\n");
  std::fprintf(out, "record:\n");
  print_type_table(out, seen_types);
  if (!delete_all) {
    std::fprintf(out, "\ntarget:\n");
    print_type_table(out, target_types);
  }
  std::fprintf(out, "\ndeleted:\n");
  print_type_table(out, deleted_types);
}

namespace {

void append_hex(std::string& out, int t) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[(t >> 4) & 0xF];
  out += digits[t & 0xF];
}

}  // namespace

void append_type_table(std::string& out, const type_table& table) {
  int on_line = 0;
  for (int t = 0; t < 256; ++t) {
    if (!table.test(static_cast<std::uint8_t>(t))) continue;
    ++on_line;
    // The space goes before a type, not after it, so no line ends in one.
    if (on_line > 1) out += ' ';
    append_hex(out, t);
    if (on_line == 20) {
      out += '\n';
      on_line = 0;
    }
  }
  if (on_line > 0) out += '\n';
}

void append_report(std::string& out, bool clean_end, bool delete_all,
                   const type_table& seen_types, const type_table& target_types,
                   const type_table& deleted_types) {
  if (!clean_end) out += "read biff error.\n";
  out += "record:\n";
  append_type_table(out, seen_types);
  if (!delete_all) {
    out += "\ntarget:\n";
    append_type_table(out, target_types);
  }
  out += "\ndeleted:\n";
  append_type_table(out, deleted_types);
}

}  // namespace rcdrop
