// The closing report: record types met, targeted and deleted.
#pragma once

#include <cstdio>
#include <string>

#include "type_table.h"

namespace rcdrop {

// Set flags in ascending order, "%02X", at most 20 to a line.
void print_type_table(std::FILE* out, const type_table& table);

void print_report(std::FILE* out, bool clean_end, bool delete_all, const type_table& seen_types,
                  const type_table& target_types, const type_table& deleted_types);

// The same text, byte for byte (less the platform's line ends), appended to out.
void append_type_table(std::string& out, const type_table& table);
void append_report(std::string& out, bool clean_end, bool delete_all,
                   const type_table& seen_types, const type_table& target_types,
                   const type_table& deleted_types);

}  // namespace rcdrop
