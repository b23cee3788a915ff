// A held folder that hands every call to the folder it wraps, for test
// wrappers that watch or change one call (the files made in it, say): the
// folders entered from it are wrapped alike, and the look-then-create pair
// keeps its default, so that a creation always comes through
// create_writable, where a wrapper watches it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "files/file_env.h"

namespace rcdrop::test {

class watched_folder : public files::held_folder {
 public:
  explicit watched_folder(std::unique_ptr<files::held_folder> base) : base_(std::move(base)) {}

  files::file_id identity() override { return base_->identity(); }
  std::uint32_t permissions() override { return base_->permissions(); }
  status enter(const std::string& name, bool follow_link,
               std::unique_ptr<files::held_folder>& out) override {
    std::unique_ptr<files::held_folder> held;
    const status s = base_->enter(name, follow_link, held);
    if (!failed(s)) out = wrap(std::move(held));
    return s;
  }
  status make_folder(const std::string& name, std::uint32_t permissions) override {
    return base_->make_folder(name, permissions);
  }
  status describe(const std::string& name, bool follow_link, files::path_facts& out) override {
    return base_->describe(name, follow_link, out);
  }
  status open_readable(const std::string& name,
                       std::unique_ptr<files::readable_file>& out) override {
    return base_->open_readable(name, out);
  }
  status create_writable(const std::string& name, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    return base_->create_writable(name, permissions, out);
  }

 protected:
  // The same wrapper around a folder entered from this one.
  virtual std::unique_ptr<files::held_folder> wrap(std::unique_ptr<files::held_folder> held) = 0;

 private:
  std::unique_ptr<files::held_folder> base_;
};

}  // namespace rcdrop::test
