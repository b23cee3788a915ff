// The closing report: record types met, targeted and deleted.
#pragma once

#include <cstdio>
#include <string>

#include "type_table.h"

namespace rcdrop {

// Set flags in ascending order, "%02X", at most 20 to a line.
void print_type_table(std::FILE* out, const type_table& table);

// "transfer error: NAME" for an element that could not be handed over whole:
// the name in UTF-8, characters below 0x20 as \xNN, a lone surrogate as U+FFFD.
void print_transfer_error(std::FILE* out, const std::u16string& name);

void print_report(std::FILE* out, bool clean_end, bool delete_all, const type_table& seen_types,
                  const type_table& target_types, const type_table& deleted_types);

}  // namespace rcdrop
