#include "run/text_sink.h"

#include <cstdarg>

namespace rcdrop::run {

void text_sink::print(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  if (file_ != nullptr) {
    std::vfprintf(file_, format, arguments);
  } else if (write_ != nullptr) {
    // A line fits here; a longer text is made where it fits.
    char line[512];
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
      write_(context_, line, static_cast<std::size_t>(length));
    } else if (length > 0) {
      std::string text(static_cast<std::size_t>(length) + 1, '\0');
      std::vsnprintf(&text[0], text.size(), format, again);
      write_(context_, text.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
  } else {
    std::va_list measure;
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
