// The file-system seam on POSIX systems: positioned reads and writes, never the
// whole file at once.
//
// A file created for writing is made unnamed (O_TMPFILE) or under a name of
// its own beside its path, and renamed over the path only when the document
// in it is whole, so that the previous file at that name stays until then.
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
//
// A program that takes the stop signals itself (take_stop_requests) has them
// blocked on every thread and waited for on a thread of the seam's: the
// first only tells the program, the next removes the files not committed and
// ends the process. Files are named and unnamed under a shared hold of a gate
// that the clean-up takes whole, so that no worker is half way through.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
#include <csignal>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/file_env.h"

namespace rcdrop::files {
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

// How a file is read: never the controlling terminal, and no open or read
// that waits (a read that would wait fails, and is a read fault).
constexpr int read_flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Opens path for reading if it reaches a regular file; st then describes it.
// The type is known before the file is opened: by O_PATH, which opens no
// device, and then through /proc/self/fd, which reopens that very file
// whatever has come to stand at the path since. Without /proc the path is
// opened again (a device by then would be opened, but without becoming a
// terminal or waiting) and must still be the file that was checked.
status open_regular(const std::string& path, status fallback, int& out, struct stat& st) {
  out = -1;
#ifdef O_PATH
  const int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) return status_of_errno(errno, fallback);
  if (::fstat(probe, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(probe);
    return stg_e_accessdenied;
  }
  const std::string by_number = "/proc/self/fd/" + std::to_string(probe);
  int fd = ::open(by_number.c_str(), read_flags);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = ::open(path.c_str(), read_flags);
  const int err = errno;
  ::close(probe);
  if (fd < 0) return status_of_errno(err, fallback);
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    ::close(fd);
    return stg_e_accessdenied;
  }
  st = opened;
#else
  // No way to learn the type first: O_NOCTTY and O_NONBLOCK keep the open
  // of anything else harmless, and it is refused at once.
  const int fd = ::open(path.c_str(), read_flags);
  if (fd < 0) return status_of_errno(errno, fallback);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return stg_e_accessdenied;
  }
#endif
  out = fd;
  return s_ok;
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
        return stg_e_readfault;  // EAGAIN too: the file would make the run wait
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
// Fixed slots of plain bytes, since a handler may not allocate or lock; one
// for each file that a program's threads can have under way at once
// (max_files_under_way).
constexpr int pending_slots = max_files_under_way;
constexpr std::size_t pending_path_size = 4096;
char pending_paths[pending_slots][pending_path_size];
// Lock-free, so that a handler may read them; atomic, since one thread frees
// its slot while another looks for a free one.
std::atomic<int> pending_used[pending_slots];
static_assert(std::atomic<int>::is_always_lock_free, "slots a signal handler reads");
std::once_flag handlers_installed;

// The signals that end a run and can be caught.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void fill_stop_signals(sigset_t& set) {
  sigemptyset(&set);
  for (int signal_number : stop_signals) sigaddset(&set, signal_number);
}

// Async-signal-safe: unlink() and the slots' lock-free flags only.
void remove_pending_files() {
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i].load(std::memory_order_acquire)) ::unlink(pending_paths[i]);
  }
}

void restore_default_action(int signal_number) {
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  ::sigaction(signal_number, &act, nullptr);
}

extern "C" void remove_pending_and_reraise(int signal_number) {
  remove_pending_files();
  restore_default_action(signal_number);
  // Delivered once the handler returns, since the signal is blocked in it.
  ::raise(signal_number);
}

// Signals the process was told to ignore stay ignored.
void install_handlers() {
  for (int signal_number : stop_signals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_pending_and_reraise;
    fill_stop_signals(act.sa_mask);  // one clean-up at a time
    ::sigaction(signal_number, &act, nullptr);
  }
}

// Taken shared while a file and its slot come or go, and whole by the
// clean-up of a program that takes its stop signals itself.
std::shared_mutex& naming_gate() {
  static std::shared_mutex gate;
  return gate;
}

// Holds the stop signals back for its life: a file made under a name and the
// entry of that name in the slots come into being together, and go together,
// for any signal that could end the process in between.
class stop_signals_held {
 public:
  stop_signals_held() {
    sigset_t set;
    fill_stop_signals(set);
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
    naming_gate().lock_shared();
  }
  ~stop_signals_held() {
    naming_gate().unlock_shared();
    // A signal that came meanwhile is delivered here, and finds the slots
    // as they now are.
    if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

// Returns the slot, or -1 when none is free or the path does not fit (the
// file is then only not removed on a signal). Called with the stop signals
// held.
int register_pending(const std::string& path) {
  if (path.size() >= pending_path_size) return -1;
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i].load(std::memory_order_acquire)) continue;
    std::memcpy(pending_paths[i], path.c_str(), path.size() + 1);
    pending_used[i].store(1, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_pending(int& slot) {
  if (slot < 0) return;
  pending_used[slot].store(0, std::memory_order_release);
  slot = -1;
}

// The stop signals of a program that takes them itself: waited for on a
// thread of their own, never in a handler.
struct stop_taker {
  stop_request_handler handler;
  void* context;
  sigset_t signals;
};

[[noreturn]] void remove_pending_and_end(int signal_number) {
  // Never let go: no file is named or unnamed from here on.
  naming_gate().lock();
  remove_pending_files();
  restore_default_action(signal_number);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // a signal whose default is to go on
}

void wait_for_stop_signals(stop_taker taker) {
  bool asked = false;
  for (;;) {
    int signal_number = 0;
    if (::sigwait(&taker.signals, &signal_number) != 0) continue;
    if (asked) remove_pending_and_end(signal_number);
    asked = true;
    taker.handler(taker.context);
  }
}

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

// 64 bits that nobody can guess in advance: from the kernel's generator, or,
// where that fails, from the clock, the process and where its stack lies,
// stirred with every number drawn before.
std::uint64_t unpredictable_number() {
  std::uint64_t value = 0;
#ifdef RCDROP_HAVE_GETRANDOM
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
    return value;
  }
#endif
  static std::atomic<std::uint64_t> stirred{0};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
                    static_cast<std::uint64_t>(now.tv_nsec);
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  x = mix(x ^ (static_cast<std::uint64_t>(now.tv_nsec) << 32));
  x = mix(x ^ static_cast<std::uint64_t>(::getpid()));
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
  return directory_of(path) + ".rcdrop-" + std::to_string(::getpid()) + "-" + part + ".tmp";
}

// Each attempt a fresh random name, never one that exists.
constexpr int temporary_attempts = 100;

// A new file under a temporary name, made with O_EXCL so that an existing
// file is never opened, and its name in a slot before any stop signal can
// end the process. -1 when none could be made.
int create_named_temporary(const std::string& path, mode_t mode, std::string& made, int& slot) {
  slot = -1;
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    made = temporary_name(path);
    stop_signals_held held;
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      slot = register_pending(made);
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
  // when it is complete. A named temporary comes with its slot.
  posix_writable(int fd, std::string path, std::string temporary, int slot)
      : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary)), slot_(slot) {}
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
    if (temporary_.empty()) {
      // Give the unnamed file a name of its own beside the target first: a
      // link cannot replace an existing name, a rename can.
      const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
      int err = EEXIST;
      for (int attempt = 0; attempt < temporary_attempts && err == EEXIST; ++attempt) {
        std::string name = temporary_name(path_);
        stop_signals_held held;
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          temporary_ = std::move(name);
          slot_ = register_pending(temporary_);
          err = 0;
        } else {
          err = errno;
        }
      }
      if (err != 0) return status_of_errno(err, stg_e_writefault);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return status_of_errno(errno, stg_e_writefault);
    // The input may have come to stand at the name since the file was made.
    if (reaches_held(path_)) return stg_e_sharerequired_violation;
    stop_signals_held held;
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
    stop_signals_held held;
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

path_kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return path_kind::file;
  if (S_ISDIR(mode)) return path_kind::folder;
  if (S_ISLNK(mode)) return path_kind::link;
  return path_kind::other;
}

class posix_env final : public file_env {
 public:
  status describe(const std::string& path, path_facts& out) override {
    out = path_facts();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return s_ok;
      return status_of_errno(errno, stg_e_accessdenied);
    }
    out.kind = kind_of(st.st_mode);
    out.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (out.kind == path_kind::file) out.size = static_cast<std::uint64_t>(st.st_size);
    return s_ok;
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
    static std::once_flag taken;
    status result = stg_e_invalidfunction;
    std::call_once(taken, [&] {
      stop_taker taker{handler, context, {}};
      sigemptyset(&taker.signals);
      // Signals the process was told to ignore stay ignored: a blocked one
      // would be kept for sigwait instead.
      for (int signal_number : stop_signals) {
        struct sigaction old {};
        if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
          sigaddset(&taker.signals, signal_number);
      }
      if (::pthread_sigmask(SIG_BLOCK, &taker.signals, nullptr) != 0) return;
      try {
        std::thread(wait_for_stop_signals, taker).detach();
      } catch (...) {
        ::pthread_sigmask(SIG_UNBLOCK, &taker.signals, nullptr);
        return;
      }
      // No handlers: every thread made from here on has the signals blocked.
      std::call_once(handlers_installed, [] {});
      result = s_ok;
    });
    return result;
  }

  status examine(const std::string& path) override {
    int fd = -1;
    struct stat st;
    const status s = open_regular(path, stg_e_accessdenied, fd, st);
    if (failed(s)) return s;
    ::close(fd);
    return s_ok;
  }

  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override {
    out.reset();
    int fd = -1;
    struct stat st;
    const status s = open_regular(path, stg_e_filenotfound, fd, st);
    if (failed(s)) return s;
    try {
      out = std::make_unique<posix_readable>(fd, file_key{st.st_dev, st.st_ino},
                                             static_cast<std::uint32_t>(st.st_mode & 0666));
    } catch (...) {
      ::close(fd);  // no object came to own it
      return stg_e_insufficientmemory;
    }
    return s_ok;
  }

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    out.reset();
    if (path.empty() || path.back() == '/') return stg_e_invalidname;
    if (reaches_held(path)) return stg_e_sharerequired_violation;
    // Before any file of ours exists, so that a signal always finds its name.
    std::call_once(handlers_installed, install_handlers);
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
      int fd = ::open(directory.empty() ? "." : directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC,
                      mode);
      if (fd >= 0) return take_ownership(fd, path, std::string(), -1, out);
      // Otherwise the file system cannot make one: a named file follows.
    }
#endif
    std::string temporary;
    int slot = -1;
    int fd = create_named_temporary(path, mode, temporary, slot);
    if (fd < 0) return status_of_errno(errno, stg_e_accessdenied);
    return take_ownership(fd, path, std::move(temporary), slot, out);
  }

 private:
  // The file is owned from here on; if no object can be made for it, it is
  // closed and gone.
  static status take_ownership(int fd, const std::string& path, std::string temporary, int slot,
                               std::unique_ptr<writable_file>& out) {
    try {
      out = std::make_unique<posix_writable>(fd, path, temporary, slot);
      return s_ok;
    } catch (...) {
      ::close(fd);
      stop_signals_held held;
      if (!temporary.empty()) ::unlink(temporary.c_str());
      unregister_pending(slot);
      return stg_e_insufficientmemory;
    }
  }
};

}  // namespace

file_env& default_env() {
  static posix_env env;
  return env;
}

}  // namespace rcdrop::files
