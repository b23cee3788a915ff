#include "batch/path_reader.h"

#include <utility>

namespace rcdrop::batch {

namespace {

// UTF-16 characters of a UTF-8 path: one for each byte that starts a
// character (or is no part of one), two for those of four bytes.
std::size_t utf16_length(const std::string& path) {
  std::size_t n = 0;
  for (unsigned char c : path) {
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

}  // namespace

std::size_t longest_path(path_style style) { return style == path_style::windows ? 32767 : 4095; }

path_reader::path_reader(bool nul_separated, path_style style)
    : end_(nul_separated ? '\0' : '\n'), style_(style), longest_(longest_path(style)),
      // Three bytes of UTF-8 at most for each UTF-16 character it needs.
      most_bytes_((style == path_style::windows ? 3 * longest_ : longest_) + 1) {}

void path_reader::feed(const char* data, std::size_t size, std::vector<std::string>& paths,
                       std::vector<input_problem>& problems) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == end_) {
      end_line(paths, problems);
      continue;
    }
    if (c == '\0') nul_ = true;
    if (overlong_) continue;  // the rest of it is dropped unread
    if (path_.size() == most_bytes_) {
      overlong_ = true;
      path_.clear();
      path_.shrink_to_fit();
      continue;
    }
    path_ += c;
  }
}

void path_reader::finish(std::vector<std::string>& paths, std::vector<input_problem>& problems) {
  end_line(paths, problems);
}

void path_reader::end_line(std::vector<std::string>& paths, std::vector<input_problem>& problems) {
  if (end_ == '\n' && !path_.empty() && path_.back() == '\r') path_.pop_back();
  const bool too_long =
      overlong_ || (style_ == path_style::windows ? utf16_length(path_) : path_.size()) > longest_;
  if (too_long) {
    problems.push_back({line_, input_problem_kind::too_long});
  } else if (nul_) {
    problems.push_back({line_, input_problem_kind::holds_nul});
  } else if (!path_.empty()) {
    paths.push_back(std::move(path_));
  }
  path_.clear();
  overlong_ = false;
  nul_ = false;
  ++line_;
}

}  // namespace rcdrop::batch
