// The file-system seam on POSIX systems: positioned reads and writes, never the
// whole file at once.
//
// A file opened for reading is entered by (device, inode) in a process-wide
// registry for as long as it is open. That is our stand-in for the exclusive
// share mode of the platform's structured storage: creating the output refuses
// to replace a file that is held there, whatever name or link reaches it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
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
  posix_readable(int fd, file_key key) : fd_(fd), key_(key) {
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

 private:
  int fd_;
  file_key key_;
};

class posix_writable final : public writable_file {
 public:
  explicit posix_writable(int fd) : fd_(fd) {}
  ~posix_writable() override { close(); }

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

  status close() override {
    if (fd_ < 0) return closed_status_;
    closed_status_ = ::close(fd_) == 0 ? s_ok : status_of_errno(errno, stg_e_writefault);
    fd_ = -1;
    return closed_status_;
  }

 private:
  int fd_;
  status closed_status_ = s_ok;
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
    out = std::make_unique<posix_readable>(fd, file_key{st.st_dev, st.st_ino});
    return s_ok;
  }

  status create_writable(const std::string& path, std::unique_ptr<writable_file>& out) override {
    out.reset();
    struct stat st;
    // stat follows links: a link to a held file counts as that file.
    if (::stat(path.c_str(), &st) == 0 && is_held(file_key{st.st_dev, st.st_ino})) {
      return stg_e_sharerequired_violation;
    }
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return stg_e_accessdenied;
      // Remove the name itself, so that a symbolic link is replaced and its
      // target left alone, and a hard link's other names keep their bytes.
      if (::unlink(path.c_str()) != 0) return status_of_errno(errno, stg_e_accessdenied);
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return status_of_errno(errno, stg_e_accessdenied);
    out = std::make_unique<posix_writable>(fd);
    return s_ok;
  }

  status remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return status_of_errno(errno, stg_e_accessdenied);
    return s_ok;
  }
};

}  // namespace

file_env& default_env() {
  static posix_env env;
  return env;
}

}  // namespace rcdrop::storage
