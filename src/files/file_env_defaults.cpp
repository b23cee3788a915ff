// What file_env does for an env that does not say otherwise: a folder held
// by its path alone, reached through the env's calls by path (the in-memory
// env's folders, a test's wrapper), and a plain read of a stream.
#include <utility>

#include "files/file_env.h"

namespace rcdrop::files {

namespace {

bool ends_in_separator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// Nothing is held: each call names path joined with the name again. Lenient
// where an env knows no folders as such (a memory env's folder is there by
// what lies below it): only a file or something else in the way is refused.
class path_folder final : public held_folder {
 public:
  path_folder(file_env& env, std::string path) : env_(env), path_(std::move(path)) {
    // "a/" is the folder "a": an env that takes names as they are knows it so.
    std::string folder = path_;
    while (folder.size() > 1 && ends_in_separator(folder)) folder.pop_back();
    path_facts facts;
    if (!failed(env_.describe(folder.empty() ? "." : folder, facts)) &&
        facts.kind == path_kind::folder)
      identity_ = facts.identity;
  }

  file_id identity() override { return identity_; }

  status enter(const std::string& name, bool /*follow_link*/,
               std::unique_ptr<held_folder>& out) override {
    out.reset();
    const std::string path = join(name);
    path_facts facts;
    const status s = env_.describe(path, facts);
    if (failed(s)) return s;
    if (facts.kind != path_kind::folder && facts.kind != path_kind::missing)
      return stg_e_pathnotfound;
    out = std::make_unique<path_folder>(env_, path);
    return s_ok;
  }
  status make_folder(const std::string& name, std::uint32_t /*permissions*/) override {
    return env_.make_folders(join(name));
  }
  status describe(const std::string& name, bool /*follow_link*/, path_facts& out) override {
    return env_.describe(join(name), out);
  }
  status open_readable(const std::string& name, std::unique_ptr<readable_file>& out) override {
    return env_.open_readable(join(name), out);
  }
  status create_writable(const std::string& name, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    return env_.create_writable(join(name), permissions, out);
  }

 private:
  std::string join(const std::string& name) const {
    if (path_.empty() || ends_in_separator(path_)) return path_ + name;
    return path_ + "/" + name;
  }

  file_env& env_;
  std::string path_;
  file_id identity_;
};

}  // namespace

status file_env::hold_folder(const std::string& path, std::unique_ptr<held_folder>& out) {
  out.reset();
  try {
    out = std::make_unique<path_folder>(*this, path);
  } catch (...) {
    return stg_e_insufficientmemory;
  }
  return s_ok;
}

status file_env::read_stream(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                             const std::function<bool()>& stopped) {
  got = 0;
  if (stopped && stopped()) return s_false;
  got = std::fread(buffer, 1, count, stream);
  return got == 0 && std::ferror(stream) ? stg_e_readfault : s_ok;
}

}  // namespace rcdrop::files
