/*
 * Lets several threads share one in-memory file system by taking one mutex around each call to it
 * and to the files it hands out. Opened and created files are wrapped in reader and writer, which
 * lock the env's mutex and so must not outlive the env. The mutex is not recursive: hooks and
 * routed envs are called without it, since they may come back into this env. The count of
 * unfinished writers is guarded by the same mutex.
 */
#include "kit/locked_env.h"

#include <utility>

namespace rcdrop::test {

class locked_env::reader final : public files::readable_file {
 public:
  reader(locked_env& env, std::string path, std::unique_ptr<files::readable_file> base)
      : env_(env), path_(std::move(path)), base_(std::move(base)) {}
  ~reader() override {
    std::lock_guard<std::mutex> lock(env_.mutex_);
    // Reset here because members are destroyed after the lock is released, which would let the
    // base file go unguarded.
    base_.reset();
  }
  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    // Without the lock, several threads can be inside the hook at once, so it must guard its own
    // state.
    if (env_.on_read) env_.on_read(path_);
    std::lock_guard<std::mutex> lock(env_.mutex_);
    return base_->read_at(offset, buffer, count, delivered);
  }
  status size(std::uint64_t& out) override {
    std::lock_guard<std::mutex> lock(env_.mutex_);
    return base_->size(out);
  }
  std::uint32_t permissions() override {
    std::lock_guard<std::mutex> lock(env_.mutex_);
    return base_->permissions();
  }

 private:
  locked_env& env_;
  std::string path_;
  std::unique_ptr<files::readable_file> base_;
};

// Counts itself under way from its creation until it is committed,
// discarded or gone.
class locked_env::writer final : public files::writable_file {
 public:
  writer(locked_env& env, std::string path, std::unique_ptr<files::writable_file> base)
      : env_(env), path_(std::move(path)), base_(std::move(base)) {
    // Takes no lock: create_here, which builds the writer, already holds the mutex.
    ++env_.under_way_;
  }
  ~writer() override {
    std::lock_guard<std::mutex> lock(env_.mutex_);
    finish();
    base_.reset();
  }
  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    if (env_.on_write) env_.on_write(path_);
    std::lock_guard<std::mutex> lock(env_.mutex_);
    return base_->write_at(offset, buffer, count, written);
  }
  status commit() override {
    std::lock_guard<std::mutex> lock(env_.mutex_);
    // Done before the base's commit, so the file stops counting as under way even if that fails.
    finish();
    return base_->commit();
  }
  status discard() override {
    std::lock_guard<std::mutex> lock(env_.mutex_);
    finish();
    return base_->discard();
  }

 private:
  // The caller holds the mutex. done_ keeps a file from being counted off twice: a commit takes
  // the count from 1 to 0, and the destructor then leaves it at 0.
  void finish() {
    if (!done_) --env_.under_way_;
    done_ = true;
  }

  locked_env& env_;
  std::string path_;
  std::unique_ptr<files::writable_file> base_;
  bool done_ = false;
};

status locked_env::describe(const std::string& path, files::path_facts& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files.describe(path, out);
}

status locked_env::list_folder(const std::string& path, std::vector<files::folder_entry>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files.list_folder(path, out);
}

status locked_env::make_folders(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files.make_folders(path);
}

status locked_env::examine(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return files.examine(path);
}

status locked_env::open_readable(const std::string& path,
                                 std::unique_ptr<files::readable_file>& out) {
  std::unique_ptr<files::readable_file> file;
  std::lock_guard<std::mutex> lock(mutex_);
  const status s = files.open_readable(path, file);
  // On failure out keeps whatever it held before the call.
  if (!failed(s)) out = std::make_unique<reader>(*this, path, std::move(file));
  return s;
}

status locked_env::create_writable(const std::string& path, std::uint32_t permissions,
                                   std::unique_ptr<files::writable_file>& out) {
  if (route_create) {
    // Called with the mutex free, because an env over direct() comes back through create_here,
    // which locks it. That path skips route_create, so routing cannot loop.
    if (files::file_env* other = route_create(path)) {
      return other->create_writable(path, permissions, out);
    }
  }
  return create_here(path, permissions, out);
}

status locked_env::create_here(const std::string& path, std::uint32_t permissions,
                               std::unique_ptr<files::writable_file>& out) {
  std::unique_ptr<files::writable_file> file;
  std::lock_guard<std::mutex> lock(mutex_);
  const status s = files.create_writable(path, permissions, file);
  if (!failed(s)) out = std::make_unique<writer>(*this, path, std::move(file));
  return s;
}

int locked_env::under_way() {
  std::lock_guard<std::mutex> lock(mutex_);
  return under_way_;
}

}  // namespace rcdrop::test
