/*
 * On POSIX systems passes arguments through unchanged and leaves wildcards and standard input
 * alone.
 */
#include <unistd.h>

#include "run/batch_json.h"
#include "run/batch_paths.h"
#include "run/batch_platform.h"

namespace rcdrop::run {

path_style native_path_style() { return path_style::posix; }

text_form native_text_form() { return text_form::bytes; }

std::vector<std::string> batch_arguments(int argc, char** argv) {
  // With argc 0 the range is empty, where argv + 1 would start past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

bool expand_wildcards(const std::string&, std::vector<std::string>& out) {
  out.clear();
  return false;
}

bool error_is_terminal() { return ::isatty(2) == 1; }

void prepare_batch_input() {}

}  // namespace rcdrop::run
