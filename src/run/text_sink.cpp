/*
 * Sends formatted text to the FILE if the sink has one, otherwise to the end of its string.
 */
#include "run/text_sink.h"

#include <cstdarg>

namespace rcdrop::run {

void text_sink::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (file_ != nullptr) {
    std::vfprintf(file_, format, arguments);
  } else {
    std::va_list measure;
    // Measuring uses up an argument list, so it works on a copy and leaves the original for the
    // formatting pass.
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
      const std::size_t at = text_->size();
      text_->resize(at + static_cast<std::size_t>(length) + 1);  // room for the terminator
      std::vsnprintf(&(*text_)[at], static_cast<std::size_t>(length) + 1, format, arguments);
      text_->resize(at + static_cast<std::size_t>(length));
    }
  }
  va_end(arguments);
}

}  // namespace rcdrop::run
