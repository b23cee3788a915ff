// The platform's edges for the library in the browser, where the page hands
// it buffers only: a file system that holds no file (a call that names one
// finds none, as a program on a machine without it would), and names taken
// as bytes, as on POSIX systems (the page gives UTF-8).
#include "files/file_env.h"
#include "files/memory_env.h"
#include "batch/json_strings.h"

namespace rcdrop::files {

file_env& default_env() {
  static memory_env none;
  return none;
}

}  // namespace rcdrop::files

namespace rcdrop::batch {

text_form native_text_form() { return text_form::bytes; }

}  // namespace rcdrop::batch
