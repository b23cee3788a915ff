// A fresh folder for one test, removed with all it holds when the object
// goes; the current directory for the object's life when asked.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rcdrop::test {

class scratch_dir {
 public:
  enum placement { elsewhere, current };

  explicit scratch_dir(placement where = elsewhere);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the current directory before, when made current
};

// The names in dir, sorted, so that a file left behind shows.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace rcdrop::test
