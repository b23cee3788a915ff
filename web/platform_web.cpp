// The platform's edges that the library reaches in the browser, where the
// page hands it buffers only: a file system that holds no file (a call that
// names one finds none, as a program on a machine without it would), and
// names taken and shown as on POSIX systems, as bytes (the page gives UTF-8).
#include "batch/json_strings.h"
#include "files/file_env.h"
#include "files/memory_env.h"
#include "run/messages.h"
#include "run/platform.h"

namespace rcdrop::files {

file_env& default_env() {
  static memory_env none;
  return none;
}

}  // namespace rcdrop::files

namespace rcdrop::batch {

text_form native_text_form() { return text_form::bytes; }

}  // namespace rcdrop::batch

namespace rcdrop::run {

std::string printable_argument(const char* typed_argument) {
  return printable_text(typed_argument);
}

}  // namespace rcdrop::run
