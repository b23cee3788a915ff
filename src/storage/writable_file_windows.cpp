// The Windows file seam's created files: made under a temporary name beside
// their target and renamed over it by handle on commit, deleted on discard or
// when the console is interrupted.
#include "storage/windows_files.h"

namespace rcdrop::storage::windows_detail {

namespace {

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

}  // namespace

std::unique_ptr<writable_file> make_writable_file(HANDLE h, std::wstring target, std::wstring name,
                                                  std::wstring temporary) {
  return std::make_unique<windows_writable_file>(h, std::move(target), std::move(name),
                                                 std::move(temporary));
}

void watch_console() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(
      &once,
      [](PINIT_ONCE, PVOID, PVOID*) -> BOOL {
        SetConsoleCtrlHandler(on_console_event, TRUE);
        return TRUE;
      },
      nullptr, nullptr);
}

}  // namespace rcdrop::storage::windows_detail
