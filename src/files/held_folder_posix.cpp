// The POSIX seam's held folders, and its reads of standard input that a stop
// request ends.
//
// A held folder is an open descriptor: every name is looked up in it
// (openat, mkdirat, fstatat), so that a folder renamed or swapped for a link
// after it was opened is never the one a file is read from or made in. It is
// opened with O_PATH where there is one, which needs no read permission and
// opens nothing but the folder.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "files/posix_files.h"

namespace rcdrop::files::posix_detail {

namespace {

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
#endif

// One part of a path, and no more.
bool is_one_part(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

class posix_folder final : public held_folder {
 public:
  posix_folder(shared_folder folder, const struct stat& st)
      : folder_(std::move(folder)), fd_(folder_->fd), st_(st) {}

  file_id identity() override {
    return {static_cast<std::uint64_t>(st_.st_dev), static_cast<std::uint64_t>(st_.st_ino)};
  }
  std::uint32_t permissions() override { return static_cast<std::uint32_t>(st_.st_mode & 0777); }

  status enter(const std::string& name, bool follow_link,
               std::unique_ptr<held_folder>& out) override {
    out.reset();
    if (!is_one_part(name)) return stg_e_invalidname;
    return hold_posix_folder(fd_, name, follow_link, out);
  }

  status make_folder(const std::string& name, std::uint32_t permissions) override {
    if (!is_one_part(name) || name == "." || name == "..") return stg_e_invalidname;
    if (::mkdirat(fd_, name.c_str(), static_cast<mode_t>(permissions & 0777)) == 0) return s_ok;
    const int err = errno;
    struct stat st;
    // mkdirat never follows a link at the name; nor does this look.
    if (err == EEXIST && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
      return s_ok;
    return err == EEXIST ? stg_e_pathnotfound : status_of_errno(err, stg_e_accessdenied);
  }

  status describe(const std::string& name, bool follow_link, path_facts& out) override {
    out = path_facts();
    if (!is_one_part(name)) return s_ok;  // nothing has such a name here
    return describe_at(fd_, name, follow_link ? 0 : AT_SYMLINK_NOFOLLOW, out);
  }

  status open_readable(const std::string& name, std::unique_ptr<readable_file>& out) override {
    out.reset();
    if (!is_one_part(name)) return stg_e_invalidname;
    int fd = -1;
    struct stat st;
    const status s = open_regular(fd_, name, stg_e_filenotfound, fd, st);
    if (failed(s)) return s;
    return make_readable(fd, st, out);
  }

  status create_writable(const std::string& name, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    out.reset();
    if (!is_one_part(name) || name == "." || name == "..") return stg_e_invalidname;
    return create_in(folder_, name, permissions, out);
  }

  status look_at_name(const std::string& name, name_facts& out) override {
    out = name_facts();
    if (!is_one_part(name)) {
      out.whole = true;
      return s_ok;  // nothing has such a name here
    }
    return look_in(fd_, name, out);
  }

  status create_writable_seen(const std::string& name, std::uint32_t permissions,
                              const name_facts& seen,
                              std::unique_ptr<writable_file>& out) override {
    out.reset();
    if (!is_one_part(name) || name == "." || name == "..") return stg_e_invalidname;
    return create_seen_in(folder_, name, permissions, seen, out);
  }

 private:
  shared_folder folder_;
  int fd_;
  struct stat st_;
};

}  // namespace

// One look without following a link, and one that follows only for a link.
status look_in(int folder, const std::string& path, name_facts& out) {
  out = name_facts();
  struct stat st;
  if (::fstatat(folder, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      out.whole = true;
      return s_ok;
    }
    out.reached_status = status_of_errno(errno, stg_e_accessdenied);
    return out.reached_status;
  }
  out.whole = true;
  out.own = kind_of(st.st_mode);
  out.permissions = static_cast<std::uint32_t>(st.st_mode & 0666);
  if (out.own == path_kind::link) {
    if (::fstatat(folder, path.c_str(), &st, 0) != 0) {
      if (errno != ENOENT && errno != ENOTDIR)
        out.reached_status = status_of_errno(errno, stg_e_accessdenied);
      return s_ok;
    }
  }
  out.reached = facts_of(st);
  return s_ok;
}

status hold_posix_folder(int folder, const std::string& path, bool follow_link,
                         std::unique_ptr<held_folder>& out) {
  out.reset();
  // O_NOFOLLOW with O_DIRECTORY: a link at the last part is refused (ELOOP
  // or ENOTDIR), whatever it leads to.
  const int fd = ::openat(folder, path.c_str(), folder_flags | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return status_of_errno(errno == ELOOP ? ENOTDIR : errno, stg_e_accessdenied);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return stg_e_pathnotfound;
  }
  shared_folder held;
  try {
    held = std::make_shared<const folder_descriptor>(fd);
  } catch (...) {
    ::close(fd);
    return stg_e_insufficientmemory;
  }
  try {
    out = std::make_unique<posix_folder>(std::move(held), st);
  } catch (...) {
    return stg_e_insufficientmemory;  // the descriptor closed with held
  }
  return s_ok;
}

folder_descriptor::~folder_descriptor() { ::close(fd); }

// A stop request is heard within a tenth of a second: no signal need reach
// the reading thread, which keeps the stop signals blocked.
status read_stoppable(int fd, void* buffer, std::size_t count, std::size_t& got,
                      const std::function<bool()>& stopped) {
  got = 0;
  for (;;) {
    if (stopped && stopped()) return s_false;
    struct pollfd p {};
    p.fd = fd;
    p.events = POLLIN;
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return stg_e_readfault;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer, count);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return stg_e_readfault;
    }
    got = static_cast<std::size_t>(n);
    return s_ok;
  }
}

}  // namespace rcdrop::files::posix_detail
