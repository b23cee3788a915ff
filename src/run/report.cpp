#include "run/report.h"

namespace rcdrop {

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Element names are UTF-16 and may hold anything; what reaches the console is
// printable UTF-8.
std::string printable_name(const std::u16string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c < 0x20) {
      static const char hex[] = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
               name[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

void print_transfer_error(std::FILE* out, const std::u16string& name) {
  std::fprintf(out, "transfer error: %s\n", printable_name(name).c_str());
}

void print_type_table(std::FILE* out, const type_table& table) {
  int on_line = 0;
  for (int t = 0; t < 256; ++t) {
    if (!table.test(static_cast<std::uint8_t>(t))) continue;
    ++on_line;
    if (on_line == 1) {
      std::fprintf(out, "%02X", t);
    } else if (on_line == 20) {
      std::fprintf(out, " %02X\n", t);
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

}  // namespace rcdrop
