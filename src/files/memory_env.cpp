/*
 * Serves reads and writes from shared byte buffers keyed by path. A reader shares the buffer it
 * was opened on and counts itself in held_; a writer gathers bytes in a buffer of its own and
 * touches the maps only in commit. Both keep a reference to the environment, so it must outlive
 * them. Folder queries store nothing: they rely on the sorted order of files and others, where the
 * paths below a folder are neighbours.
 */
#include "files/memory_env.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace rcdrop::files {

class memory_env::reader final : public readable_file {
 public:
  reader(memory_env& env, std::shared_ptr<contents> data, std::uint32_t mode)
      : env_(env), data_(std::move(data)), mode_(mode) {
    ++env_.held_[data_.get()];
  }
  // The count goes before data_ is released, so the address used as key can't be reused by another
  // buffer while it is still listed.
  ~reader() override {
    auto it = env_.held_.find(data_.get());
    if (it != env_.held_.end() && --it->second == 0) env_.held_.erase(it);
  }

  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    delivered = 0;
    if (offset >= data_->size()) return s_ok;
    // A read across the end is cut short: with 10 bytes, offset 8 and count 5 deliver 2. At or
    // past the end the status is still s_ok, so callers must look at delivered.
    delivered = static_cast<std::size_t>(std::min<std::uint64_t>(count, data_->size() - offset));
    std::memcpy(buffer, data_->data() + offset, delivered);
    return s_ok;
  }
  status size(std::uint64_t& out) override {
    out = data_->size();
    return s_ok;
  }
  std::uint32_t permissions() override { return mode_; }

 private:
  memory_env& env_;
  std::shared_ptr<contents> data_;
  std::uint32_t mode_;
};

class memory_env::writer final : public writable_file {
 public:
  writer(memory_env& env, std::string path, std::uint32_t mode)
      : env_(env), path_(std::move(path)), mode_(mode) {}

  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    written = 0;
    if (done_) return stg_e_reverted;
    if (offset > data_.max_size() - count) return stg_e_mediumfull;
    const auto end = static_cast<std::size_t>(offset) + count;
    // A write past the end fills the gap with zeros: 2 bytes at offset 4 of an empty file make 6
    // bytes, the first 4 zero. An empty write can grow the file too, but never touches buffer.
    if (data_.size() < end) data_.resize(end, 0);
    if (count > 0) std::memcpy(data_.data() + offset, buffer, count);
    written = count;
    return s_ok;
  }

  // Settles the writer once: later calls return the first result, and write_at is refused even if
  // the commit failed.
  status commit() override {
    if (done_) return result_;
    done_ = true;
    auto it = env_.files.find(path_);
    // create_writable checked this already, but a reader may have opened the file since.
    if (it != env_.files.end() && env_.held_.count(it->second.get())) {
      result_ = stg_e_sharerequired_violation;
    } else if (env_.others.count(path_)) {
      result_ = stg_e_accessdenied;
    } else {
      // A new buffer takes the path rather than new bytes in the old one, so the identity that
      // describe reports changes as well.
      env_.files[path_] = std::make_shared<contents>(std::move(data_));
      env_.modes[path_] = mode_;
      result_ = s_ok;
    }
    data_ = contents();
    return result_;
  }

  status discard() override {
    // After a commit this changes nothing, whether the commit succeeded or not.
    if (done_) return s_ok;
    done_ = true;
    result_ = stg_e_reverted;
    data_ = contents();
    return s_ok;
  }

 private:
  memory_env& env_;
  std::string path_;
  std::uint32_t mode_;
  contents data_;
  bool done_ = false;
  status result_ = s_ok;
};

void memory_env::put(const std::string& path, const std::string& bytes) {
  put(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Replaces the entry without looking at held_; an open reader goes on with the old buffer. An
// entry in modes stays as it was.
void memory_env::put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  files[path] = std::make_shared<contents>(data, data + size);
}

const memory_env::contents* memory_env::find(const std::string& path) const {
  auto it = files.find(path);
  return it == files.end() ? nullptr : it->second.get();
}

std::uint32_t memory_env::mode_of(const std::string& path) const {
  auto it = modes.find(path);
  return it == modes.end() ? 0666 : it->second;
}

namespace {

// These overloads let holds_below search both the map of files and the set of others.
const std::string& key_of(const std::string& name) { return name; }
template <class Value>
const std::string& key_of(const std::pair<const std::string, Value>& entry) {
  return entry.first;
}

// Whether some path of names lies below folder (folder + "/...").
template <class Names>
bool holds_below(const Names& names, const std::string& folder) {
  const std::string prefix = folder + "/";
  // The first name not less than the prefix decides alone, since names that start with it sort
  // together from there. For folder "a", "a.txt" sorts before "a/" and is skipped, while "a0"
  // sorts after it and fails the comparison.
  auto it = names.lower_bound(prefix);
  return it != names.end() && key_of(*it).compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

status memory_env::describe(const std::string& path, path_facts& out) {
  out = path_facts();
  auto it = files.find(path);
  if (it != files.end()) {
    out.kind = path_kind::file;
    out.identity.file = reinterpret_cast<std::uintptr_t>(it->second.get());
    out.size = it->second->size();
  } else if (others.count(path)) {
    out.kind = path_kind::other;
  } else if (holds_below(files, path) || holds_below(others, path)) {
    out.kind = path_kind::folder;
    out.identity.volume = 1;  // never a file's
    out.identity.file = std::hash<std::string>()(path);
  }
  return s_ok;
}

status memory_env::list_folder(const std::string& path, std::vector<folder_entry>& out) {
  out.clear();
  path_facts facts;
  if (failed(describe(path, facts)) || facts.kind != path_kind::folder) return stg_e_pathnotfound;
  const std::string prefix = path + "/";
  // Returns false at the first name outside the folder, which ends the loops below. Under "a",
  // "a/b/c" gives the folder "b" and "a/x" an entry "x"; a following "a/b/d" gives "b" again and
  // is dropped.
  auto add = [&](const std::string& name) {
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = name.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    const std::string first = rest.substr(0, slash);
    if (!out.empty() && out.back().name == first) return true;
    folder_entry e;
    e.name = first;
    e.kind = slash != std::string::npos ? path_kind::folder
             : files.count(name)        ? path_kind::file
                                        : path_kind::other;
    out.push_back(std::move(e));
    return true;
  };
  for (auto it = files.lower_bound(prefix); it != files.end() && add(it->first); ++it) {
  }
  for (auto it = others.lower_bound(prefix); it != others.end() && add(*it); ++it) {
  }
  // A folder below both a file and something else came twice.
  std::sort(out.begin(), out.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
  // std::unique drops only neighbours, so the sort has to come first.
  out.erase(
      std::unique(out.begin(), out.end(),
                  [](const folder_entry& a, const folder_entry& b) { return a.name == b.name; }),
      out.end());
  return s_ok;
}

status memory_env::make_folders(const std::string& path) {
  // Folders are there by what lies below them; a file in the way is not one.
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (files.count(part) || others.count(part)) return stg_e_pathnotfound;
    if (end == std::string::npos) return s_ok;
  }
}

// A folder known only by the paths below it counts as not found here.
status memory_env::examine(const std::string& path) {
  if (others.count(path)) return stg_e_accessdenied;
  return files.count(path) ? s_ok : stg_e_filenotfound;
}

status memory_env::open_readable(const std::string& path, std::unique_ptr<readable_file>& out) {
  out.reset();
  if (others.count(path)) return stg_e_accessdenied;
  auto it = files.find(path);
  if (it == files.end()) return stg_e_filenotfound;
  out = std::make_unique<reader>(*this, it->second, mode_of(path));
  return s_ok;
}

status memory_env::create_writable(const std::string& path, std::uint32_t permissions,
                                   std::unique_ptr<writable_file>& out) {
  out.reset();
  if (path.empty()) return stg_e_invalidname;
  if (others.count(path)) return stg_e_accessdenied;
  // Asking for 0666 under umask 022 gives 0644; replacing a file of mode 0600 then leaves 0600.
  // The mode is fixed here, not at commit.
  std::uint32_t mode = permissions & 0666 & ~umask;
  auto it = files.find(path);
  if (it != files.end()) {
    if (held_.count(it->second.get())) return stg_e_sharerequired_violation;
    mode &= mode_of(path);
  }
  out = std::make_unique<writer>(*this, path, mode);
  return s_ok;
}

}  // namespace rcdrop::files
