/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it on
 * destruction.
 */
#include "kit/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace rcdrop::test {

namespace fs = std::filesystem;

scratch_dir::scratch_dir(placement where) {
  std::string name = (fs::temp_directory_path() / "rcdrop-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so name then holds the real path.
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
  if (where == current) {
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  // Leaves the folder before removing it; the error_code forms keep failures from throwing out of
  // the destructor.
  if (!previous_.empty()) fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace rcdrop::test
