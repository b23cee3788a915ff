// The file-system seam on POSIX systems: positioned reads and writes, never the
// whole file at once.
//
// A file created for writing is made unnamed (O_TMPFILE) or under a name of
// its own beside its path, and renamed over the path only when the document
// in it is whole, so that the previous file at that name stays until then.
//
// A file opened for reading is entered by (device, inode) in a process-wide
// registry for as long as it is open. That is our stand-in for the exclusive
// share mode of the platform's structured storage: creating the output refuses
// to replace a file that is held there, whatever name or link reaches it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "storage/file_env.h"

namespace rcdrop::storage {
namespace {

using file_key = std::pair<dev_t, ino_t>;

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::map<file_key, int>& registry() {
  static std::map<file_key, int> held;
  return held;
}

bool is_held(const file_key& key) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  return registry().count(key) != 0;
}

// Whether path reaches a file held for reading; stat follows links, so a
// link to a held file counts as that file.
bool reaches_held(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && is_held(file_key{st.st_dev, st.st_ino});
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
    default:
      return fallback;
  }
}

class posix_readable final : public readable_file {
 public:
  posix_readable(int fd, file_key key, std::uint32_t permissions)
      : fd_(fd), key_(key), permissions_(permissions) {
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
        return stg_e_readfault;
      }
      if (n == 0) break;  // end of file
      delivered += static_cast<std::size_t>(n);
    }
    return s_ok;
  }

  status size(std::uint64_t& out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return stg_e_readfault;
    out = static_cast<std::uint64_t>(st.st_size);
    return s_ok;
  }

  std::uint32_t permissions() override { return permissions_; }

 private:
  int fd_;
  file_key key_;
  std::uint32_t permissions_;
};

// Names of uncommitted files, where a signal handler can remove them: a run
// interrupted while writing leaves the previous output and no stray file.
// Fixed slots of plain bytes, since a handler may not allocate or lock.
constexpr int pending_slots = 8;
constexpr std::size_t pending_path_size = 4096;
char pending_paths[pending_slots][pending_path_size];
volatile std::sig_atomic_t pending_used[pending_slots];
std::once_flag handlers_installed;

extern "C" void remove_pending_and_reraise(int signal_number) {
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i]) ::unlink(pending_paths[i]);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Signals the process was told to ignore stay ignored.
void install_handlers() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_pending_and_reraise;
    sigemptyset(&act.sa_mask);
    ::sigaction(signal_number, &act, nullptr);
  }
}

// Returns the slot, or -1 when none is free or the path does not fit (the
// file is then only not removed on a signal).
int register_pending(const std::string& path) {
  std::call_once(handlers_installed, install_handlers);
  if (path.size() >= pending_path_size) return -1;
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i]) continue;
    std::memcpy(pending_paths[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_used[i] = 1;
    return i;
  }
  return -1;
}

void unregister_pending(int& slot) {
  if (slot < 0) return;
  pending_used[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot = -1;
}

// The directory part of path, with its slash ("" for a bare name).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name beside path for a file of this process: the process id keeps other
// runs' names apart, the counter this process's.
std::string temporary_name(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return directory_of(path) + ".rcdrop-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + ".tmp";
}

// A new file under a temporary name, made with O_EXCL so that an existing
// file is never opened. -1 when none could be made.
int create_named_temporary(const std::string& path, mode_t mode, std::string& made) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    made = temporary_name(path);
    int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

class posix_writable final : public writable_file {
 public:
  // With an unnamed file (O_TMPFILE) temporary is empty: it gets a name only
  // when it is complete.
  posix_writable(int fd, std::string path, std::string temporary)
      : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)) {
    if (!temporary_.empty()) slot_ = register_pending(temporary_);
  }
  ~posix_writable() override {
    if (!done_) discard();
  }

  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    written = 0;
    if (fd_ < 0) return stg_e_reverted;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (written < count) {
      std::uint64_t at = offset + written;
      if (at > static_cast<std::uint64_t>(INT64_MAX)) return stg_e_mediumfull;
      ssize_t n = ::pwrite(fd_, in + written, count - written, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return status_of_errno(errno, stg_e_writefault);
      }
      if (n == 0) return stg_e_writefault;
      written += static_cast<std::size_t>(n);
    }
    return s_ok;
  }

  status commit() override {
    if (done_) return result_;
    done_ = true;
    result_ = put_in_place();
    if (failed(result_)) removed_ = remove_leftovers();
    return result_;
  }

  status discard() override {
    if (done_) return removed_;
    done_ = true;
    result_ = stg_e_reverted;
    removed_ = remove_leftovers();
    return removed_;
  }

 private:
  status put_in_place() {
    if (temporary_.empty()) {
      // Give the unnamed file a name of its own beside the target first: a
      // link cannot replace an existing name, a rename can. Registered before
      // the link, so that a signal between link and rename finds the name.
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      int err = EEXIST;
      for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        temporary_ = temporary_name(path_);
        slot_ = register_pending(temporary_);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          err = 0;
          break;
        }
        err = errno;
        unregister_pending(slot_);
        temporary_.clear();
      }
      if (err != 0) return status_of_errno(err, stg_e_writefault);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return status_of_errno(errno, stg_e_writefault);
    // The input may have come to stand at the name since the file was made.
    if (reaches_held(path_)) return stg_e_sharerequired_violation;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      return status_of_errno(errno, stg_e_accessdenied);
    }
    unregister_pending(slot_);
    temporary_.clear();
    return s_ok;
  }

  status remove_leftovers() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    status removed = s_ok;
    if (!temporary_.empty() && ::unlink(temporary_.c_str()) != 0 && errno != ENOENT)
      removed = status_of_errno(errno, stg_e_accessdenied);
    unregister_pending(slot_);
    temporary_.clear();
    return removed;
  }

  int fd_;
  std::string path_;
  std::string temporary_;
  int slot_ = -1;
  bool done_ = false;
  status result_ = s_ok;
  status removed_ = s_ok;  // how removing the file went, once tried
};

class posix_env final : public file_env {
 public:
  status examine(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return status_of_errno(errno, stg_e_filenotfound);
    if (!S_ISREG(st.st_mode)) return stg_e_accessdenied;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return status_of_errno(errno, stg_e_accessdenied);
    ::close(fd);
    return s_ok;
  }

  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override {
    out.reset();
    // Non-blocking so that a FIFO cannot stall the open; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return status_of_errno(errno, stg_e_filenotfound);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return stg_e_accessdenied;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    out = std::make_unique<posix_readable>(fd, file_key{st.st_dev, st.st_ino},
                                           static_cast<std::uint32_t>(st.st_mode & 0666));
    return s_ok;
  }

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    out.reset();
    if (path.empty() || path.back() == '/') return stg_e_invalidname;
    if (reaches_held(path)) return stg_e_sharerequired_violation;
    struct stat st;
    // Less the umask, which open applies to O_CREAT and O_TMPFILE alike.
    mode_t mode = static_cast<mode_t>(permissions & 0666);
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return stg_e_accessdenied;
      // An output someone narrowed stays narrow.
      if (S_ISREG(st.st_mode)) mode &= st.st_mode & 0666;
    }
    const std::string directory = directory_of(path);
#ifdef O_TMPFILE
    // Unnamed until complete: a run killed outright leaves nothing behind.
    // It is linked in through /proc, so it is used only where that is there.
    if (::access("/proc/self/fd", X_OK) == 0) {
      int fd = ::open(directory.empty() ? "." : directory.c_str(),
                      O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
      if (fd >= 0) {
        out = std::make_unique<posix_writable>(fd, path, std::string());
        return s_ok;
      }
      // Otherwise the file system cannot make one: a named file follows.
    }
#endif
    std::string temporary;
    int fd = create_named_temporary(path, mode, temporary);
    if (fd < 0) return status_of_errno(errno, stg_e_accessdenied);
    out = std::make_unique<posix_writable>(fd, path, std::move(temporary));
    return s_ok;
  }
};

}  // namespace

file_env& default_env() {
  static posix_env env;
  return env;
}

}  // namespace rcdrop::storage
