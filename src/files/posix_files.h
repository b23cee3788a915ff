// What the POSIX file seam's files share: the registry of files held for
// reading and the map of errno values, the hold of the stop signals around a
// file's name and its pending slot, the creation of the file that commit
// puts in place, and the env's calls relative to a held folder. Included
// only by the seam's own _posix.cpp files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "files/file_env.h"

namespace rcdrop::files::posix_detail {

// Guards the registry of files held for reading, and the taking of a pending
// slot.
std::mutex& registry_mutex();

// Whether path (relative to the folder open as folder, or AT_FDCWD) reaches
// a file held for reading; links are followed, so a link to a held file
// counts as that file.
bool reaches_held(int folder, const std::string& path);

status status_of_errno(int err, status fallback);

// Holds the stop signals back for its life: a file made under a name and the
// entry of that name in the slots come into being together, and go together,
// for any signal that could end the process in between.
class stop_signals_held {
 public:
  stop_signals_held();
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

// Returns the slot, or -1 when none is free or the path does not fit (the
// file is then only not removed on a signal). path is relative to folder
// (AT_FDCWD, or a folder that stays open while the slot is taken). Called with the stop signals
// held.
int register_pending(int folder, const std::string& path);
void unregister_pending(int& slot);

// Installs, once, the handlers that remove the pending files on a stop
// signal; called before any file of ours exists.
void install_stop_handlers();

// The env's take_stop_requests: the stop signals blocked on every thread and
// waited for on a thread of their own.
status take_stop_signals(stop_request_handler handler, void* context);

// A held folder's open descriptor, closed when the last that uses it is
// gone: the held folder and each file made in it, whose names stay there
// (so that a file need not take a descriptor of its own).
struct folder_descriptor {
  explicit folder_descriptor(int open) : fd(open) {}
  ~folder_descriptor();
  folder_descriptor(const folder_descriptor&) = delete;
  folder_descriptor& operator=(const folder_descriptor&) = delete;
  const int fd;
};
// Empty: the current folder (AT_FDCWD).
using shared_folder = std::shared_ptr<const folder_descriptor>;
inline int fd_of(const shared_folder& folder) { return folder ? folder->fd : AT_FDCWD; }

// Creates the file that commit puts at path (relative to folder), with the
// read and write bits of mode: unnamed where the file system can make one,
// under a temporary name beside path otherwise. replaces: something stands
// at path now.
status create_replacement(const shared_folder& folder, const std::string& path, mode_t mode,
                          bool replaces, std::unique_ptr<writable_file>& out);

// The env's calls by path, relative to folder (AT_FDCWD, or an empty
// shared_folder, for the current one): opening a regular file for reading,
// the readable file made of it, and a file created to replace path
// (file_env::create_writable).
status open_regular(int folder, const std::string& path, status fallback, int& out,
                    struct stat& st);
status make_readable(int fd, const struct stat& st, std::unique_ptr<readable_file>& out);
status create_in(const shared_folder& folder, const std::string& path, std::uint32_t permissions,
                 std::unique_ptr<writable_file>& out);
// The look at path's name (held_folder::look_at_name: one fstatat, a second
// only for a link), and a creation from what it found; a look that is not
// whole is taken again.
status look_in(int folder, const std::string& path, name_facts& out);
status create_seen_in(const shared_folder& folder, const std::string& path,
                      std::uint32_t permissions, const name_facts& seen,
                      std::unique_ptr<writable_file>& out);
path_kind kind_of(mode_t mode);
// What a stat of a name found: its kind, identity and (a file's) size.
path_facts facts_of(const struct stat& st);
// The facts of path relative to folder (or AT_FDCWD), fstatat with flags:
// nothing there (ENOENT, ENOTDIR) is no failure, and out says nothing is.
status describe_at(int folder, const std::string& path, int flags, path_facts& out);

// The folder at path (relative to folder, or AT_FDCWD) held open; a link at
// path's last part is followed only with follow_link.
status hold_posix_folder(int folder, const std::string& path, bool follow_link,
                         std::unique_ptr<held_folder>& out);

// A read of fd that gives up once stopped() says so (file_env::read_stream).
status read_stoppable(int fd, void* buffer, std::size_t count, std::size_t& got,
                      const std::function<bool()>& stopped);

}  // namespace rcdrop::files::posix_detail
