/*
 * Answers the batch's platform questions for POSIX systems with fixed values, an isatty call on
 * descriptor 2, and nothing to prepare for standard input.
 */
#include <unistd.h>

#include "batch/json_strings.h"
#include "batch/paths.h"
#include "batch/platform.h"

namespace rcdrop::batch {

path_style native_path_style() { return path_style::posix; }

text_form native_text_form() { return text_form::bytes; }

bool expand_wildcards(const std::string&, std::vector<std::string>& out) {
  out.clear();
  return false;
}

bool error_is_terminal() { return ::isatty(2) == 1; }

void prepare_standard_input() {}

}  // namespace rcdrop::batch
