// What a copy does with each element of the input's root beside the
// "Workbook" stream, and an element as a survey sees it: plain values that
// the batch reads without the compound-file layer (transfer.h decides them).
#pragma once

#include <cstdint>
#include <string>

namespace rcdrop::run {

// What a copy does with an element of the input's root.
enum class element_fate : std::uint8_t {
  handed_over,
  stays_behind,  // an embedded object's storage (stays_behind)
  left_out,      // the job named it (workbook_job::leave_out)
  workbook,      // the stream the copy filters
};

// An element of the root as a survey sees it: a storage's bytes are those of
// every stream below it.
struct element_survey {
  std::u16string name;
  bool storage = false;
  std::uint64_t bytes = 0;
  element_fate fate = element_fate::handed_over;
};

}  // namespace rcdrop::run
