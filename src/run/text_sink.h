// Where the run's text goes: a FILE, as rcdrop prints to its console, or a
// string or a writer, for a caller that prints each workbook's text whole. The same
// calls make the same bytes either way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define RCDROP_PRINTF_LIKE(format_index, first) __attribute__((format(printf, format_index, first)))
#else
#define RCDROP_PRINTF_LIKE(format_index, first)
#endif

namespace rcdrop::run {

class text_sink {
 public:
  explicit text_sink(std::FILE* file) : file_(file) {}
  explicit text_sink(std::string& text) : text_(&text) {}
  // Each piece of text handed to write as it is made.
  using writer = void (*)(void* context, const char* data, std::size_t size);
  text_sink(writer write, void* context) : write_(write), context_(context) {}

  // As printf formats it.
  void print(const char* format, ...) RCDROP_PRINTF_LIKE(2, 3);

 private:
  std::FILE* file_ = nullptr;
  std::string* text_ = nullptr;
  writer write_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace rcdrop::run
