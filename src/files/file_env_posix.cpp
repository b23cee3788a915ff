// The file-system seam on POSIX systems: positioned reads and writes, never the
// whole file at once.
//
// A file is opened for reading only once it is known to be a regular file, and
// never so that an open or a read can wait: a device's open has side effects
// (a terminal would become the controlling one), and a file that blocks on
// read would hold the run forever.
//
// A file opened for reading is entered by (device, inode) in a process-wide
// registry for as long as it is open. That is our stand-in for the exclusive
// share mode of the platform's structured storage: creating the output refuses
// to replace a file that is held there, whatever name or link reaches it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "files/posix_files.h"

namespace rcdrop::files {

namespace posix_detail {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

namespace {

using file_key = std::pair<dev_t, ino_t>;

std::map<file_key, int>& registry() {
  static std::map<file_key, int> held;
  return held;
}

bool is_held(const file_key& key) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  return registry().count(key) != 0;
}

}  // namespace

// fstatat without AT_SYMLINK_NOFOLLOW follows links.
bool reaches_held(int folder, const std::string& path) {
  struct stat st;
  return ::fstatat(folder, path.c_str(), &st, 0) == 0 && is_held(file_key{st.st_dev, st.st_ino});
}

status status_of_errno(int err, status fallback) {
  switch (err) {
    case ENOENT:
      return stg_e_filenotfound;
    case ENOTDIR:
      return stg_e_pathnotfound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return stg_e_accessdenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return stg_e_mediumfull;
    case ENOMEM:
      return stg_e_insufficientmemory;
    case ENAMETOOLONG:
      return stg_e_invalidname;
    default:
      return fallback;
  }
}

namespace {

// How a file is read: never the controlling terminal, and no open or read
// that waits (a read that would wait fails, and is a read fault).
constexpr int read_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

// Opens path (relative to folder) for reading if it reaches a regular file;
// st then describes it. The type is known before the file is opened: by
// O_PATH, which opens no device, and then through /proc/self/fd, which
// reopens that very file whatever has come to stand at the path since.
// Without /proc the path is opened again (a device by then would be opened,
// but without becoming a terminal or waiting) and must still be the file
// that was checked.
status open_regular(int folder, const std::string& path, status fallback, int& out,
                    struct stat& st) {
  out = -1;
#ifdef O_PATH
  const int probe = ::openat(folder, path.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) return status_of_errno(errno, fallback);
  if (::fstat(probe, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(probe);
    return stg_e_accessdenied;
  }
  const std::string by_number = "/proc/self/fd/" + std::to_string(probe);
  int fd = ::open(by_number.c_str(), read_flags);
  // Reopened through /proc, the file is the one checked: no second look.
  bool by_path = false;
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    fd = ::openat(folder, path.c_str(), read_flags);
    by_path = true;
  }
  const int err = errno;
  ::close(probe);
  if (fd < 0) return status_of_errno(err, fallback);
  struct stat opened;
  if (by_path && (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
                  opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
    ::close(fd);
    return stg_e_accessdenied;
  }
  if (by_path) st = opened;
#else
  // No way to learn the type first: O_NOCTTY and O_NONBLOCK keep the open
  // of anything else harmless, and it is refused at once.
  const int fd = ::openat(folder, path.c_str(), read_flags);
  if (fd < 0) return status_of_errno(errno, fallback);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return stg_e_accessdenied;
  }
#endif
  out = fd;
  return s_ok;
}

namespace {

class posix_readable final : public readable_file {
 public:
  posix_readable(int fd, file_key key, std::uint32_t permissions, std::uint64_t size)
      : fd_(fd), key_(key), permissions_(permissions), size_(size) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    ++registry()[key_];
  }
  ~posix_readable() override {
    ::close(fd_);
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto it = registry().find(key_);
    if (it != registry().end() && --it->second == 0) registry().erase(it);
  }

  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    delivered = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (delivered < count) {
      std::uint64_t at = offset + delivered;
      if (at > static_cast<std::uint64_t>(INT64_MAX)) break;
      ssize_t n = ::pread(fd_, out + delivered, count - delivered, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return stg_e_readfault;  // EAGAIN too: the file would make the run wait
      }
      if (n == 0) break;  // end of file
      delivered += static_cast<std::size_t>(n);
    }
    return s_ok;
  }

  // As the open found it: the look that checked the file told its size too.
  status size(std::uint64_t& out) override {
    out = size_;
    return s_ok;
  }

  std::uint32_t permissions() override { return permissions_; }

 private:
  int fd_;
  file_key key_;
  std::uint32_t permissions_;
  std::uint64_t size_;
};

}  // namespace

status make_readable(int fd, const struct stat& st, std::unique_ptr<readable_file>& out) {
  try {
    out = std::make_unique<posix_readable>(fd, file_key{st.st_dev, st.st_ino},
                                           static_cast<std::uint32_t>(st.st_mode & 0666),
                                           static_cast<std::uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);  // no object came to own it
    return stg_e_insufficientmemory;
  }
  return s_ok;
}

namespace {

// The creation, from what a look at the name found.
status create_from(const shared_folder& folder, const std::string& path, std::uint32_t permissions,
                   const name_facts& seen, std::unique_ptr<writable_file>& out) {
  if (seen.reached.kind != path_kind::missing &&
      is_held(file_key{static_cast<dev_t>(seen.reached.identity.volume),
                       static_cast<ino_t>(seen.reached.identity.file)})) {
    return stg_e_sharerequired_violation;
  }
  // Before any file of ours exists, so that a signal always finds its name.
  install_stop_handlers();
  // Less the umask, which open applies to O_CREAT and O_TMPFILE alike.
  mode_t mode = static_cast<mode_t>(permissions & 0666);
  if (seen.own == path_kind::folder) return stg_e_accessdenied;
  // An output someone narrowed stays narrow.
  if (seen.own == path_kind::file) mode &= static_cast<mode_t>(seen.permissions);
  return create_replacement(folder, path, mode, seen.own != path_kind::missing, out);
}

}  // namespace

status create_in(const shared_folder& folder, const std::string& path, std::uint32_t permissions,
                 std::unique_ptr<writable_file>& out) {
  out.reset();
  if (path.empty() || path.back() == '/') return stg_e_invalidname;
  name_facts seen;
  const status looked = look_in(fd_of(folder), path, seen);
  // A name too long for the system can never be made: said now, not once
  // the file has been written.
  if (looked == stg_e_invalidname) return looked;
  // A name that cannot be looked at otherwise is taken as missing: the
  // creation says.
  if (failed(looked)) seen = name_facts();
  return create_from(folder, path, permissions, seen, out);
}

status create_seen_in(const shared_folder& folder, const std::string& path,
                      std::uint32_t permissions, const name_facts& seen,
                      std::unique_ptr<writable_file>& out) {
  out.reset();
  if (!seen.whole) return create_in(folder, path, permissions, out);
  if (path.empty() || path.back() == '/') return stg_e_invalidname;
  return create_from(folder, path, permissions, seen, out);
}

path_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return path_kind::file;
  if (S_ISDIR(mode)) return path_kind::folder;
  if (S_ISLNK(mode)) return path_kind::link;
  return path_kind::other;
}

path_facts facts_of(const struct stat& st) {
  path_facts facts;
  facts.kind = kind_of(st.st_mode);
  facts.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (facts.kind == path_kind::file) facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

status describe_at(int folder, const std::string& path, int flags, path_facts& out) {
  out = path_facts();
  struct stat st;
  if (::fstatat(folder, path.c_str(), &st, flags) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return s_ok;
    return status_of_errno(errno, stg_e_accessdenied);
  }
  out = facts_of(st);
  return s_ok;
}

}  // namespace posix_detail

namespace {

using namespace posix_detail;

class posix_env final : public file_env {
 public:
  status describe(const std::string& path, path_facts& out) override {
    return describe_at(AT_FDCWD, path, 0, out);
  }

  status list_folder(const std::string& path, std::vector<folder_entry>& out) override {
    out.clear();
    // O_DIRECTORY: anything else is refused before it is opened.
    const int fd = ::open(path.empty() ? "." : path.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return status_of_errno(errno, stg_e_accessdenied);
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
      const int err = errno;
      ::close(fd);
      return status_of_errno(err, stg_e_accessdenied);
    }
    status result = s_ok;
    try {
      for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
          if (errno != 0) result = status_of_errno(errno, stg_e_readfault);
          break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        folder_entry e;
        e.name = name;
        switch (entry->d_type) {
          case DT_REG:
            e.kind = path_kind::file;
            break;
          case DT_DIR:
            e.kind = path_kind::folder;
            break;
          case DT_LNK:
            e.kind = path_kind::link;
            break;
          case DT_UNKNOWN: {
            // Some file systems do not say: asked of the entry itself.
            struct stat st;
            e.kind = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st.st_mode)
                                                                        : path_kind::other;
            break;
          }
          default:
            e.kind = path_kind::other;
            break;
        }
        out.push_back(std::move(e));
      }
    } catch (...) {
      result = stg_e_insufficientmemory;
    }
    ::closedir(folder);
    if (failed(result)) out.clear();
    return result;
  }

  status make_folders(const std::string& path) override {
    if (path.empty()) return s_ok;
    // Each folder from the top down; one that is there already is fine.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      const std::string part = path.substr(0, end);
      if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0) {
        const int err = errno;
        struct stat st;
        if (err != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return err == EEXIST ? stg_e_pathnotfound : status_of_errno(err, stg_e_accessdenied);
      }
      if (end == std::string::npos) return s_ok;
    }
  }

  status take_stop_requests(stop_request_handler handler, void* context) override {
    return take_stop_signals(handler, context);
  }

  status examine(const std::string& path) override {
    int fd = -1;
    struct stat st;
    const status s = open_regular(AT_FDCWD, path, stg_e_accessdenied, fd, st);
    if (failed(s)) return s;
    ::close(fd);
    return s_ok;
  }

  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override {
    out.reset();
    int fd = -1;
    struct stat st;
    const status s = open_regular(AT_FDCWD, path, stg_e_filenotfound, fd, st);
    if (failed(s)) return s;
    return make_readable(fd, st, out);
  }

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    return create_in(shared_folder(), path, permissions, out);
  }

  status hold_folder(const std::string& path, std::unique_ptr<held_folder>& out) override {
    return hold_posix_folder(AT_FDCWD, path.empty() ? "." : path, true, out);
  }

  status read_stream(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                     const std::function<bool()>& stopped) override {
    return read_stoppable(::fileno(stream), buffer, count, got, stopped);
  }
};

}  // namespace

file_env& default_env() {
  static posix_env env;
  return env;
}

}  // namespace rcdrop::files
