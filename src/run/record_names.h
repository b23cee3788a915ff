// The names of BIFF8 record types by their 16-bit number, as the record-type
// guide (docs/record-types.md) gives them: one table for the survey and the
// guide, which tests/docs/check_record_names.py holds against each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rcdrop::run {

struct record_name {
  std::uint16_t number;
  const char* name;
};

// In ascending order of number.
extern const record_name record_names[];
extern const std::size_t record_name_count;

// The name of a type, or null where the table has none.
const char* name_of_record(std::uint16_t number);

}  // namespace rcdrop::run
