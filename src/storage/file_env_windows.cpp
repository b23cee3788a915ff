// The file system of the Windows console build. Paths arrive as UTF-8 and reach
// the file system as UTF-16, so no code page stands between a name and its file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "storage/file_env.h"

namespace rcdrop::storage {

namespace {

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

// The files this process holds open for reading. The share mode already keeps
// other writers out, but a name that is only a link to a held file would be
// deleted and created anew without complaint; this list is what refuses it.
// One entry per open, so the same file may be held twice and released in turn.
class held_files {
 public:
  void add(const file_identity& id) {
    AcquireSRWLockExclusive(&lock_);
    ids_.push_back(id);
    ReleaseSRWLockExclusive(&lock_);
  }

  void remove(const file_identity& id) {
    AcquireSRWLockExclusive(&lock_);
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == id) {
        ids_[i] = ids_.back();
        ids_.pop_back();
        break;
      }
    }
    ReleaseSRWLockExclusive(&lock_);
  }

  bool holds(const file_identity& id) {
    AcquireSRWLockShared(&lock_);
    bool found = false;
    for (const file_identity& held : ids_) found = found || held == id;
    ReleaseSRWLockShared(&lock_);
    return found;
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<file_identity> ids_;
};

held_files& held() {
  static held_files files;
  return files;
}

status status_of_error(DWORD error, status otherwise) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return stg_e_filenotfound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return stg_e_pathnotfound;
    case ERROR_ACCESS_DENIED:
      return stg_e_accessdenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return stg_e_sharerequired_violation;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return stg_e_filealreadyexists;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return stg_e_invalidname;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return stg_e_mediumfull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return stg_e_insufficientmemory;
    default:
      return otherwise;
  }
}

status last_error_status(status otherwise) { return status_of_error(GetLastError(), otherwise); }

// Strict UTF-8 to UTF-16; a malformed name is refused rather than guessed at.
status widen(const std::string& path, std::wstring& out) {
  out.clear();
  if (path.empty()) return stg_e_invalidname;
  if (path.size() > 0x7fffffffu) return stg_e_invalidname;
  const int length = static_cast<int>(path.size());
  const int wide_length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (wide_length <= 0) return stg_e_invalidname;
  out.resize(static_cast<std::size_t>(wide_length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, out.data(),
                          wide_length) != wide_length) {
    out.clear();
    return stg_e_invalidname;
  }
  // An embedded terminator would silently cut the name short.
  if (out.find(L'\0') != std::wstring::npos) {
    out.clear();
    return stg_e_invalidname;
  }
  return s_ok;
}

// Owns one handle; closes it exactly once.
class handle_holder {
 public:
  explicit handle_holder(HANDLE h) : h_(h) {}
  ~handle_holder() { reset(); }
  handle_holder(const handle_holder&) = delete;
  handle_holder& operator=(const handle_holder&) = delete;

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
status identify_regular_file(HANDLE h, file_identity& id) {
  if (GetFileType(h) != FILE_TYPE_DISK) return stg_e_accessdenied;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return last_error_status(e_fail);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return stg_e_accessdenied;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return s_ok;
}

OVERLAPPED overlapped_at(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Each call moves at most this much, well within what ReadFile and WriteFile
// take in one DWORD.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

class windows_readable_file final : public readable_file {
 public:
  windows_readable_file(HANDLE h, const file_identity& id) : file_(h), id_(id) { held().add(id_); }

  ~windows_readable_file() override {
    file_.reset();
    held().remove(id_);
  }

  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    delivered = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (delivered < count) {
      const std::size_t want = count - delivered < max_transfer ? count - delivered : max_transfer;
      if (offset + delivered < offset) return stg_e_readfault;
      OVERLAPPED at = overlapped_at(offset + delivered);
      DWORD got = 0;
      if (!ReadFile(file_.get(), bytes + delivered, static_cast<DWORD>(want), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return s_ok;
        return last_error_status(stg_e_readfault);
      }
      if (got == 0) return s_ok;
      delivered += got;
    }
    return s_ok;
  }

  status size(std::uint64_t& out) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.get(), &size) || size.QuadPart < 0) {
      out = 0;
      return last_error_status(stg_e_readfault);
    }
    out = static_cast<std::uint64_t>(size.QuadPart);
    return s_ok;
  }

 private:
  handle_holder file_;
  file_identity id_;
};

// Whatever the name reaches now, through any link: if that is a file we hold
// for reading, it is never replaced.
status refuse_held(const std::wstring& wide) {
  handle_holder existing(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!existing.valid()) return s_ok;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(existing.get(), &info)) return last_error_status(e_fail);
  const file_identity id{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return held().holds(id) ? stg_e_sharerequired_violation : s_ok;
}

// Temporary files not yet put in place, where the console's Ctrl-C handler
// (which runs on a thread of its own) can delete them before the process ends.
class pending_files {
 public:
  void add(const std::wstring& path) {
    AcquireSRWLockExclusive(&lock_);
    paths_.push_back(path);
    ReleaseSRWLockExclusive(&lock_);
  }
  void remove(const std::wstring& path) {
    AcquireSRWLockExclusive(&lock_);
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (paths_[i] == path) {
        paths_[i] = paths_.back();
        paths_.pop_back();
        break;
      }
    }
    ReleaseSRWLockExclusive(&lock_);
  }
  void delete_all() {
    AcquireSRWLockExclusive(&lock_);
    // Opened with FILE_SHARE_DELETE: the name goes when the handle closes.
    for (const std::wstring& path : paths_) DeleteFileW(path.c_str());
    ReleaseSRWLockExclusive(&lock_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::vector<std::wstring> paths_;
};

pending_files& pending() {
  static pending_files files;
  return files;
}

BOOL WINAPI on_console_event(DWORD) {
  pending().delete_all();
  return FALSE;  // the default handler then ends the process
}

// FILE_RENAME_INFO ends in the name; a name alone renames within the directory.
BOOL rename_by_handle(HANDLE h, const std::wstring& name) {
  std::vector<std::uint64_t> storage(
      (sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t) + sizeof(std::uint64_t) - 1) /
      sizeof(std::uint64_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  return SetFileInformationByHandle(h, FileRenameInfo, rename,
                                    static_cast<DWORD>(storage.size() * sizeof(std::uint64_t)));
}

void delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove);
}

class windows_writable_file final : public writable_file {
 public:
  // name: the target's name within its directory; temporary: the full path
  // the file was made under, beside it.
  windows_writable_file(HANDLE h, std::wstring target, std::wstring name, std::wstring temporary)
      : file_(h), target_(std::move(target)), name_(std::move(name)),
        temporary_(std::move(temporary)) {
    pending().add(temporary_);
  }
  ~windows_writable_file() override {
    if (!done_) discard();
  }

  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    written = 0;
    if (!file_.valid()) return stg_e_reverted;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (written < count) {
      const std::size_t want = count - written < max_transfer ? count - written : max_transfer;
      if (offset + written < offset) {
        failed_ = true;
        return stg_e_writefault;
      }
      // Writing past the end extends the file; the system fills the gap with zeros.
      OVERLAPPED at = overlapped_at(offset + written);
      DWORD put = 0;
      if (!WriteFile(file_.get(), bytes + written, static_cast<DWORD>(want), &put, &at)) {
        failed_ = true;
        return last_error_status(stg_e_writefault);
      }
      if (put == 0) {
        failed_ = true;
        return stg_e_writefault;
      }
      written += put;
    }
    return s_ok;
  }

  status commit() override {
    if (done_) return result_;
    done_ = true;
    result_ = put_in_place();
    if (failed(result_)) {
      if (file_.valid()) delete_by_handle(file_.get());
      file_.reset();
    }
    pending().remove(temporary_);
    return result_;
  }

  void discard() override {
    if (done_) return;
    done_ = true;
    result_ = stg_e_reverted;
    if (file_.valid()) delete_by_handle(file_.get());
    file_.reset();
    pending().remove(temporary_);
  }

 private:
  status put_in_place() {
    if (failed_ || !file_.valid()) return stg_e_writefault;
    // The input may have come to stand at the name since the file was made.
    status s = refuse_held(target_);
    if (failed(s)) return s;
    // A rename replaces the directory entry, whatever kind of link it is.
    if (!rename_by_handle(file_.get(), name_)) return last_error_status(stg_e_accessdenied);
    if (!file_.reset()) return stg_e_writefault;
    return s_ok;
  }

  handle_holder file_;
  std::wstring target_;
  std::wstring name_;
  std::wstring temporary_;
  bool failed_ = false;
  bool done_ = false;
  status result_ = s_ok;
};

class windows_env final : public file_env {
 public:
  status examine(const std::string& path) override {
    std::wstring wide;
    status s = widen(path, wide);
    if (failed(s)) return s;
    // Only a look: every share mode is allowed so that examining never gets in
    // anyone's way. A directory cannot be opened this way and fails here.
    handle_holder h(CreateFileW(wide.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error_status(stg_e_filenotfound);
    file_identity id;
    return identify_regular_file(h.get(), id);
  }

  status open_readable(const std::string& path, std::unique_ptr<readable_file>& out) override {
    out.reset();
    std::wstring wide;
    status s = widen(path, wide);
    if (failed(s)) return s;
    // Others may read beside us, but nobody may write, rename or delete the
    // input while it is held.
    handle_holder h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error_status(stg_e_filenotfound);
    file_identity id;
    s = identify_regular_file(h.get(), id);
    if (failed(s)) return s;
    out.reset(new windows_readable_file(h.release(), id));
    return s_ok;
  }

  status create_writable(const std::string& path, std::uint32_t /*permissions*/,
                         std::unique_ptr<writable_file>& out) override {
    out.reset();
    std::wstring wide;
    status s = widen(path, wide);
    if (failed(s)) return s;
    s = refuse_held(wide);
    if (failed(s)) return s;

    // A file marked read-only is not replaced. Windows' own rename refuses it;
    // Wine's does not, so the mark is checked here for both. Nor is a folder.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
      return stg_e_accessdenied;

    // The new file is made under a temporary name beside the target and
    // renamed over it on commit. (Deleting the name first would not do: under
    // Wine, deleting a name that is a symbolic link deletes the link's target.)
    const std::size_t name_start = wide.find_last_of(L"\\/:") + 1;  // 0 when none
    const std::wstring directory = wide.substr(0, name_start);
    const std::wstring name = wide.substr(name_start);
    if (name.empty() || name == L"." || name == L"..") return stg_e_invalidname;

    static LONG counter = 0;
    static INIT_ONCE handler_once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(
        &handler_once,
        [](PINIT_ONCE, PVOID, PVOID*) -> BOOL {
          SetConsoleCtrlHandler(on_console_event, TRUE);
          return TRUE;
        },
        nullptr, nullptr);

    handle_holder h(INVALID_HANDLE_VALUE);
    std::wstring temporary;
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && !h.valid() && error == ERROR_FILE_EXISTS; ++attempt) {
      temporary = directory + L"~rcdrop-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(InterlockedIncrement(&counter)) + L".tmp";
      HANDLE made = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      error = made == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
      if (made != INVALID_HANDLE_VALUE) h.reset_to(made);
    }
    if (!h.valid()) return status_of_error(error, stg_e_writefault);
    out.reset(new windows_writable_file(h.release(), wide, name, temporary));
    return s_ok;
  }
};

}  // namespace

file_env& default_env() {
  static windows_env env;
  return env;
}

}  // namespace rcdrop::storage
