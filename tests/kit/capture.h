// Collects what a function prints to a FILE*.
#pragma once

#include <cstdio>
#include <string>

namespace rcdrop::test {

// Lends a temporary file as the FILE* to print to and reads it back as a string; the file goes
// with the object.
class captured_output {
 public:
  captured_output() : file_(std::tmpfile()) {}
  ~captured_output() {
    if (file_) std::fclose(file_);
  }
  captured_output(const captured_output&) = delete;
  captured_output& operator=(const captured_output&) = delete;

  std::FILE* file() { return file_; }

  std::string text() {
    std::fflush(file_);
    // Reading runs to the end, so later prints append and another call returns everything.
    std::rewind(file_);
    std::string s;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) s.append(chunk, n);
    return s;
  }

 private:
  std::FILE* file_;
};

}  // namespace rcdrop::test
