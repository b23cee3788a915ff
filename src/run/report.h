// The closing report: record types met, targeted and deleted.
#pragma once

#include <string>
#include <vector>

#include "run/text_sink.h"
#include "type_table.h"

namespace rcdrop::run {

// Set flags in ascending order, "%02X", at most 20 to a line.
void print_type_table(text_sink& out, const type_table& table);

// The report's tables: "record:", "target:" (not with delete_all) and
// "deleted:".
void print_report(text_sink& out, bool delete_all, const type_table& seen_types,
                  const type_table& target_types, const type_table& deleted_types);

// After the tables, when the run was asked to leave elements out: "left
// out:" and a line for each element left out.
void print_left_out(text_sink& out, const std::vector<std::u16string>& left_out);

}  // namespace rcdrop::run
