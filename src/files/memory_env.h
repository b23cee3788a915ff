// A file system held in memory, for whole runs without real files: the tests
// and the fuzzers share it. It keeps the promises of the platform's file
// systems that the layer relies on: only regular files are opened, a file held
// for reading is never replaced, a created file appears at its path only when
// committed, and a new file gets the permission bits it asks for less the
// umask and never more than the file it replaces. Paths are plain names;
// nothing is resolved: a folder is any path that others lie below ("a" for
// "a/b"), and is there as long as they are. Single-threaded, as a run is.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/file_env.h"

namespace rcdrop::files {

class memory_env : public file_env {
 public:
  using contents = std::vector<std::uint8_t>;

  // The regular files by path, with their bytes.
  std::map<std::string, std::shared_ptr<contents>> files;
  // Read and write bits by path; 0666 for a file not named here.
  std::map<std::string, std::uint32_t> modes;
  // Paths that are something other than a regular file (a folder, a FIFO, a
  // device): nothing opens them.
  std::set<std::string> others;
  std::uint32_t umask = 022;

  // Shorthands for tests and fuzzers.
  void put(const std::string& path, const std::string& bytes);
  void put(const std::string& path, const std::uint8_t* data, std::size_t size);
  // The file's bytes, or null when there is none.
  const contents* find(const std::string& path) const;
  std::uint32_t mode_of(const std::string& path) const;

  status describe(const std::string& path, path_facts& out) override;
  status list_folder(const std::string& path, std::vector<folder_entry>& out) override;
  status make_folders(const std::string& path) override;
  status examine(const std::string& path) override;
  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override;
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override;

 private:
  class reader;
  class writer;
  // Files open for reading, by their contents: replacing the path's entry
  // would not change a file that is held.
  std::map<const contents*, int> held_;
};

}  // namespace rcdrop::files
