// What the Windows file seam's files share: file identities and the list of
// files held for reading, handles, error codes and UTF-16 paths, and the held
// folders. Included by the seam's own _windows.cpp files, and for widen alone
// by the batch's wildcard search, so that one conversion names every file.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "files/file_env.h"

namespace rcdrop::files::windows_detail {

// A file as the file system knows it, whatever name or link reached it.
struct file_identity {
  DWORD volume_serial;
  DWORD index_high;
  DWORD index_low;

  bool operator==(const file_identity& other) const {
    return volume_serial == other.volume_serial && index_high == other.index_high &&
           index_low == other.index_low;
  }
};

// An exclusive hold of an SRW lock for one scope.
class exclusive_hold {
 public:
  explicit exclusive_hold(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~exclusive_hold() { ReleaseSRWLockExclusive(&lock_); }
  exclusive_hold(const exclusive_hold&) = delete;
  exclusive_hold& operator=(const exclusive_hold&) = delete;

 private:
  SRWLOCK& lock_;
};

// The files this process holds open for reading. The share mode already keeps
// other writers out, but a name that is only a link to a held file would be
// deleted and created anew without complaint; this list is what refuses it.
// One entry per open, so the same file may be held twice and released in turn.
// Nothing done under the lock can throw: entries are allocated before it is
// taken and freed after it is let go, and only spliced while it is held.
class held_files {
 public:
  void add(const file_identity& id) {
    std::list<file_identity> entry(1, id);
    exclusive_hold hold(lock_);
    ids_.splice(ids_.end(), entry);
  }

  void remove(const file_identity& id) {
    std::list<file_identity> gone;
    {
      exclusive_hold hold(lock_);
      const auto it = std::find(ids_.begin(), ids_.end(), id);
      if (it != ids_.end()) gone.splice(gone.end(), ids_, it);
    }
  }

  bool holds(const file_identity& id) {
    AcquireSRWLockShared(&lock_);
    const bool found = std::find(ids_.begin(), ids_.end(), id) != ids_.end();
    ReleaseSRWLockShared(&lock_);
    return found;
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::list<file_identity> ids_;
};

held_files& held();

status status_of_error(DWORD error, status otherwise);
inline status last_error_status(status otherwise) {
  return status_of_error(GetLastError(), otherwise);
}

// Strict UTF-8 to UTF-16; a malformed name is refused rather than guessed at.
status widen(const std::string& path, std::wstring& out);

// Owns one handle; closes it exactly once.
class handle_holder {
 public:
  explicit handle_holder(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~handle_holder() { reset(); }
  handle_holder(handle_holder&& other) noexcept : h_(other.release()) {}
  handle_holder(const handle_holder&) = delete;
  handle_holder& operator=(const handle_holder&) = delete;
  handle_holder& operator=(handle_holder&&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  void reset_to(HANDLE h) {
    reset();
    h_ = h;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  BOOL reset() {
    BOOL closed = TRUE;
    if (h_ != INVALID_HANDLE_VALUE) closed = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE h_;
};

// A regular file on a disk: not a directory, a device (CON, NUL) or a pipe.
status identify_regular_file(HANDLE h, file_identity& id);

inline OVERLAPPED overlapped_at(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Each call moves at most this much, well within what ReadFile and WriteFile
// take in one DWORD.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

// Whatever the name reaches now, through any link: if that is a file we hold
// for reading, it is never replaced.
status refuse_held(const std::wstring& wide);

// From now on the console's first Ctrl-C or Ctrl-Break calls handler and the
// process goes on; any later one, and every other console event, ends it as
// before.
void take_console_events(stop_request_handler handler, void* context);

// Creates the file that commit puts at target (a path whose name within its
// folder starts at name_start), under a name of its own in the same folder.
status create_replacement(const std::wstring& target, std::size_t name_start,
                          std::unique_ptr<writable_file>& out);

// The env's hold_folder: the folder at path held, its links followed.
status hold_windows_folder(file_env& env, const std::string& path,
                           std::unique_ptr<held_folder>& out);

// The env's read_stream.
status read_stoppable(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                      const std::function<bool()>& stopped);

}  // namespace rcdrop::files::windows_detail
