// The in-memory file system behind one lock, its files' calls too, for tests
// whose worker threads share one file system (a batch's). Hooks run before
// the lock is taken, so that one may wait for another worker. It states each
// call of the seam itself rather than forwarding: a call that reached the
// files without the lock would race.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "files/memory_env.h"

namespace rcdrop::test {

class locked_env final : public files::file_env {
 public:
  // The files themselves: set up before the threads start, looked at after.
  files::memory_env files;
  // Called at each read of a file opened for path.
  std::function<void(const std::string& path)> on_read;
  // Called at each write of a file created for path.
  std::function<void(const std::string& path)> on_write;
  // When it names an env for a path, that env creates the file instead (a
  // fault_env over direct(), say).
  std::function<files::file_env*(const std::string& path)> route_create;

  status describe(const std::string& path, files::path_facts& out) override;
  status list_folder(const std::string& path, std::vector<files::folder_entry>& out) override;
  status make_folders(const std::string& path) override;
  status examine(const std::string& path) override;
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override;
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override;

  // This env without route_create: what a routed env reaches through.
  files::file_env& direct() { return direct_; }
  // Files created and neither committed nor discarded.
  int under_way();

 private:
  class reader;
  class writer;
  // Every call to the env itself, but a creation made here, never routed.
  class direct_view final : public files::forwarding_env {
   public:
    explicit direct_view(locked_env& env) : forwarding_env(env), env_(env) {}
    status create_writable(const std::string& path, std::uint32_t permissions,
                           std::unique_ptr<files::writable_file>& out) override {
      return env_.create_here(path, permissions, out);
    }

   private:
    locked_env& env_;
  };

  status create_here(const std::string& path, std::uint32_t permissions,
                     std::unique_ptr<files::writable_file>& out);

  std::mutex mutex_;
  int under_way_ = 0;
  direct_view direct_{*this};
};

}  // namespace rcdrop::test
