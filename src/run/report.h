// The closing report: record types met, targeted and deleted.
#pragma once

#include "run/text_sink.h"
#include "type_table.h"

namespace rcdrop::run {

// Set flags in ascending order, "%02X", at most 20 to a line.
void print_type_table(text_sink& out, const type_table& table);

// The report's tables: "record:", "target:" (not with delete_all) and
// "deleted:".
void print_report(text_sink& out, bool delete_all, const type_table& seen_types,
                  const type_table& target_types, const type_table& deleted_types);

}  // namespace rcdrop::run
