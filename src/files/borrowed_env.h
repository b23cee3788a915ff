// A file system of two files, for cleaning a workbook held in memory: one
// read-only input over the caller's bytes, read where they lie (never
// copied, never written), and one output that grows in memory and, once
// committed, is handed over whole (moved, not copied). The output may be
// lent a caller's buffer: it is written there while it fits, and moves to
// memory of its own only when it outgrows it. Each call of the library
// makes its own env, so threads never share one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "files/file_env.h"

namespace rcdrop::files {

class borrowed_env : public file_env {
 public:
  using contents = std::vector<std::uint8_t>;

  // The names the two files go by.
  static constexpr const char* input_name = "input";
  static constexpr const char* output_name = "output";

  // data must stay valid and unchanged while the env is in use. output_limit
  // is the most bytes the output may grow to: growing past it fails as an
  // allocation failure would (tests inject one that way).
  borrowed_env(const void* data, std::size_t size,
               std::size_t output_limit = std::numeric_limits<std::size_t>::max());

  // The output is written into the capacity bytes at buffer while it fits.
  void lend_output(void* buffer, std::size_t capacity) {
    lent_ = static_cast<std::uint8_t*>(buffer);
    lent_capacity_ = capacity;
  }

  // No folders: the two files are all there is.
  status describe(const std::string& path, path_facts& out) override;
  status list_folder(const std::string& path, std::vector<folder_entry>& out) override;
  status make_folders(const std::string& path) override;
  status examine(const std::string& path) override;
  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override;
  // Only output_name can be made, and only one at a time.
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override;

  // Whether an output was committed, and its bytes, taken out of the env;
  // in the lent buffer (lent_size bytes there) or in its own.
  bool has_output() const { return committed_; }
  bool output_in_lent_buffer() const { return committed_ && in_lent_; }
  std::size_t lent_size() const { return lent_size_; }
  contents take_output();
  // Whether memory for the output ran out (or past output_limit).
  bool out_of_memory() const { return out_of_memory_; }

 private:
  class reader;
  class writer;

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t output_limit_;
  contents output_;
  std::uint8_t* lent_ = nullptr;
  std::size_t lent_capacity_ = 0;
  std::size_t lent_size_ = 0;
  bool in_lent_ = false;
  bool committed_ = false;
  bool writing_ = false;
  bool out_of_memory_ = false;
};

}  // namespace rcdrop::files
