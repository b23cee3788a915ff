// The POSIX seam's created files.
//
// A file created for writing is made unnamed (O_TMPFILE) or under a name of
// its own beside its path, and renamed over the path only when the document
// in it is whole, so that the previous file at that name stays until then.

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#if defined(__has_include)
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define RCDROP_HAVE_GETRANDOM 1
#endif
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "files/posix_files.h"

namespace rcdrop::files::posix_detail {

namespace {

// The directory part of path, with its slash ("" for a bare name).
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What the process's files are named and made with, asked once for the
// process rather than for each file: its id, whether /proc is there, and
// numbers from the kernel's generator, drawn a block at a time. A child made
// by fork asks again (its id is its own, it may hide /proc, and it must not
// draw the parent's numbers).
struct process_facts {
  std::mutex m;
  pid_t id = 0;
  int proc = -1;  // 1 when /proc/self/fd is there, 0 when not, -1 not asked
  std::uint64_t block[32] = {};
  std::size_t left = 0;
};

process_facts& facts() {
  static process_facts f;
  static std::once_flag watched;
  std::call_once(watched, [] {
    ::pthread_atfork([] { facts().m.lock(); }, [] { facts().m.unlock(); },
                     [] {
                       process_facts& c = facts();
                       c.id = 0;
                       c.proc = -1;
                       c.left = 0;
                       c.m.unlock();
                     });
  });
  return f;
}

pid_t process_id() {
  process_facts& f = facts();
  std::lock_guard<std::mutex> lock(f.m);
  if (f.id == 0) f.id = ::getpid();
  return f.id;
}

bool have_proc() {
  process_facts& f = facts();
  std::lock_guard<std::mutex> lock(f.m);
  if (f.proc < 0) f.proc = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  return f.proc == 1;
}

#ifdef RCDROP_HAVE_GETRANDOM
// Each number handed out once.
bool drawn_number(std::uint64_t& out) {
  process_facts& f = facts();
  std::lock_guard<std::mutex> lock(f.m);
  if (f.left == 0) {
    if (::getrandom(f.block, sizeof f.block, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof f.block))
      return false;
    f.left = sizeof f.block / sizeof f.block[0];
  }
  out = f.block[--f.left];
  f.block[f.left] = 0;
  return true;
}
#endif

// 64 bits that nobody can guess in advance: from the kernel's generator, or,
// where that fails, from the clock, the process and where its stack lies,
// stirred with every number drawn before.
std::uint64_t unpredictable_number() {
  std::uint64_t value = 0;
#ifdef RCDROP_HAVE_GETRANDOM
  if (drawn_number(value)) return value;
#endif
  static std::atomic<std::uint64_t> stirred{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
                    static_cast<std::uint64_t>(now.tv_nsec);
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  x = mix(x ^ (static_cast<std::uint64_t>(now.tv_nsec) << 32));
  x = mix(x ^ static_cast<std::uint64_t>(process_id()));
  x = mix(x ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&value)));
  return mix(x ^ stirred.fetch_add(0x2545F4914F6CDD1Dull));
}

// A name beside path for a file of this process that cannot be taken before
// it is made: the process id, then 64 random bits.
std::string temporary_name(const std::string& path) {
  static const char digits[] = "0123456789abcdef";
  std::uint64_t random = unpredictable_number();
  char part[17];
  for (int i = 15; i >= 0; --i, random >>= 4) part[i] = digits[random & 0xF];
  part[16] = '\0';
  return directory_of(path) + ".rcdrop-" + std::to_string(process_id()) + "-" + part + ".tmp";
}

// The length of temporary_name's part after the directory.
std::size_t temporary_name_size() {
  return std::string(".rcdrop-").size() + std::to_string(process_id()).size() + 1 + 16 +
         std::string(".tmp").size();
}

// Whether a temporary name beside path can be used: within the system's
// longest path, where the path itself may be just short of it.
bool temporary_fits(const std::string& path) {
#ifdef PATH_MAX
  return directory_of(path).size() + temporary_name_size() < PATH_MAX;
#else
  static_cast<void>(path);
  return true;
#endif
}

// Each attempt a fresh random name, never one that exists.
constexpr int temporary_attempts = 100;

// A new file under a temporary name, made with O_EXCL so that an existing
// file is never opened, and its name in a slot before any stop signal can
// end the process. -1 when none could be made.
int create_named_temporary(int folder, const std::string& path, mode_t mode, std::string& made,
                           int& slot) {
  slot = -1;
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    made = temporary_name(path);
    stop_signals_held held;
    const int fd =
        ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      slot = register_pending(folder, made);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  made.clear();
  errno = EEXIST;
  return -1;
}

class posix_writable final : public writable_file {
 public:
  // With an unnamed file (O_TMPFILE) temporary is empty: it gets a name only
  // when it is complete. A named temporary comes with its slot. Names are
  // relative to folder, kept open as long as the file is. replaces:
  // something stood at the path when the file was made.
  posix_writable(int fd, shared_folder folder, std::string path, std::string temporary, int slot,
                 bool replaces)
      : fd_(fd), owner_(std::move(folder)), folder_(fd_of(owner_)), path_(std::move(path)),
        temporary_(std::move(temporary)), slot_(slot), replaces_(replaces) {}
  ~posix_writable() override {
    if (!done_) static_cast<void>(discard());  // nobody is left to tell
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
        // Past a file-size limit too (EFBIG, SIGXFSZ being ignored): a full medium.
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
    try {
      result_ = put_in_place();
    } catch (...) {
      result_ = stg_e_insufficientmemory;  // a name could not be made
    }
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
    if (temporary_.empty()) return put_unnamed_in_place();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return status_of_errno(errno, stg_e_writefault);
    // The input may have come to stand at the name since the file was made.
    if (reaches_held(folder_, path_)) return stg_e_sharerequired_violation;
    return rename_temporary();
  }

  // Where nothing stood at the path, the unnamed file is linked there at
  // once: no temporary name ever exists. Otherwise it is named beside the
  // path and renamed over it straight away.
  status put_unnamed_in_place() {
    const std::string from = "/proc/self/fd/" + std::to_string(fd_);
    // A link attempt where an output stood costs the folder's lock for nothing.
    if (!replaces_) {
      if (::linkat(AT_FDCWD, from.c_str(), folder_, path_.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return close_linked();
      if (errno != EEXIST) return status_of_errno(errno, stg_e_writefault);
    }
    // Something stands at the path: a link cannot replace it, a rename can.
    // The input may have come to stand there since the file was made.
    if (reaches_held(folder_, path_)) return stg_e_sharerequired_violation;
    // No stop signal comes between the naming and the rename; only a
    // SIGKILL there leaves the name.
    stop_signals_held held;
    int err = EEXIST;
    for (int attempt = 0; attempt < temporary_attempts && err == EEXIST; ++attempt) {
      std::string name = temporary_name(path_);
      if (::linkat(AT_FDCWD, from.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = std::move(name);
        slot_ = register_pending(folder_, temporary_);
        err = 0;
      } else {
        err = errno;
      }
    }
    if (err != 0) return status_of_errno(err, stg_e_writefault);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return status_of_errno(errno, stg_e_writefault);
    return rename_held();
  }

  // The file linked at its path is closed; where the close fails (a write
  // the file system could not keep), the name just made is removed again.
  status close_linked() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) == 0) return s_ok;
    const int err = errno;
    ::unlinkat(folder_, path_.c_str(), 0);
    return status_of_errno(err, stg_e_writefault);
  }

  status rename_temporary() {
    stop_signals_held held;
    return rename_held();
  }

  // With the stop signals held.
  status rename_held() {
    if (::renameat(folder_, temporary_.c_str(), folder_, path_.c_str()) != 0) {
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
    stop_signals_held held;
    status removed = s_ok;
    if (!temporary_.empty() && ::unlinkat(folder_, temporary_.c_str(), 0) != 0 && errno != ENOENT)
      removed = status_of_errno(errno, stg_e_accessdenied);
    unregister_pending(slot_);
    temporary_.clear();
    return removed;
  }

  int fd_;
  shared_folder owner_;
  int folder_;
  std::string path_;
  std::string temporary_;
  int slot_ = -1;
  bool replaces_;
  bool done_ = false;
  status result_ = s_ok;
  status removed_ = s_ok;  // how removing the file went, once tried
};

// The file is owned from here on; if no object can be made for it, it is
// closed and gone.
status take_ownership(int fd, const shared_folder& folder, const std::string& path,
                      std::string temporary, int slot, bool replaces,
                      std::unique_ptr<writable_file>& out) {
  try {
    out = std::make_unique<posix_writable>(fd, folder, path, temporary, slot, replaces);
    return s_ok;
  } catch (...) {
    ::close(fd);
    stop_signals_held held;
    if (!temporary.empty()) ::unlinkat(fd_of(folder), temporary.c_str(), 0);
    unregister_pending(slot);
    return stg_e_insufficientmemory;
  }
}

}  // namespace

status create_replacement(const shared_folder& in, const std::string& path, mode_t mode,
                          bool replaces, std::unique_ptr<writable_file>& out) {
  // A file that replaces another goes through a temporary name: one that
  // cannot be made fails the output now, not once it has been written.
  if (replaces && !temporary_fits(path)) return stg_e_invalidname;
  const std::string directory = directory_of(path);
  // The folder stays open till the file is gone, and its names there.
  const int folder = fd_of(in);
#ifdef O_TMPFILE
  // Unnamed until complete: a run killed outright leaves nothing behind.
  // It is linked in through /proc, so it is used only where that is there.
  if (have_proc()) {
    int fd = ::openat(folder, directory.empty() ? "." : directory.c_str(),
                      O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd >= 0) return take_ownership(fd, in, path, std::string(), -1, replaces, out);
    // Otherwise the file system cannot make one: a named file follows.
  }
#endif
  std::string temporary;
  int slot = -1;
  int fd = create_named_temporary(folder, path, mode, temporary, slot);
  if (fd < 0) return status_of_errno(errno, stg_e_accessdenied);
  return take_ownership(fd, in, path, std::move(temporary), slot, replaces, out);
}

}  // namespace rcdrop::files::posix_detail
