// The Windows file seam's created files: made under a random name beside their
// target, marked for deletion from the moment they exist, and renamed over the
// target by handle on commit. The system deletes a marked file when its last
// handle closes, however the process ends (Ctrl-C, a closed console window,
// TerminateProcess), so nothing but a committed file outlives the run.
#include "files/windows_files.h"

#include <bcrypt.h>

#include <cstdint>
#include <vector>

namespace rcdrop::files::windows_detail {

namespace {

// Between commits and the console's Ctrl-C handler. The handler runs on a
// thread of its own while the main thread goes on, and the process ends when
// it returns. A commit's file is unmarked from just before its rename until
// the rename is done; the handler waits for a commit inside that window and
// lets no later one in, so the end never falls inside it.
class commit_gate {
 public:
  bool enter() {
    AcquireSRWLockShared(&lock_);
    if (!closed_) return true;
    ReleaseSRWLockShared(&lock_);
    return false;
  }
  void leave() { ReleaseSRWLockShared(&lock_); }
  void close() {
    exclusive_hold hold(lock_);
    closed_ = true;
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool closed_ = false;
};

commit_gate gate;

// A program that takes the console's stop events itself (take_console_events).
stop_request_handler stop_handler = nullptr;
void* stop_context = nullptr;
LONG stops_asked = 0;

BOOL WINAPI on_console_event(DWORD event) {
  // The first Ctrl-C or Ctrl-Break of such a program only tells it. Closing
  // the console, logging off or shutting down end the process whatever the
  // handler returns, so those end it here.
  if (stop_handler != nullptr && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) &&
      InterlockedIncrement(&stops_asked) == 1) {
    stop_handler(stop_context);
    return TRUE;
  }
  gate.close();
  return FALSE;  // the default handler then ends the process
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

}  // namespace

void take_console_events(stop_request_handler handler, void* context) {
  stop_context = context;
  stop_handler = handler;
  watch_console();
}

namespace {

// 64 bits from the system's generator, so that no name can be taken in advance.
bool random_bits(std::uint64_t& out) {
  out = 0;
  const NTSTATUS got = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&out), sizeof out,
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return BCRYPT_SUCCESS(got);
}

std::wstring hex_of(std::uint64_t bits) {
  std::wstring out(16, L'0');
  for (std::size_t i = out.size(); i-- > 0; bits >>= 4) out[i] = L"0123456789abcdef"[bits & 15];
  return out;
}

// The target as an absolute path: a relative name in FILE_RENAME_INFO is taken
// from the process's current directory, not from the file's own folder.
std::wstring full_path_of(const std::wstring& target) {
  const DWORD length = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
  if (length == 0) return target;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(target.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return target;
  full.resize(written);
  return full;
}

// FILE_RENAME_INFO ends in the name the file is to take.
std::vector<std::uint64_t> rename_info_for(const std::wstring& name) {
  std::vector<std::uint64_t> storage(
      (sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t) + sizeof(std::uint64_t) - 1) /
      sizeof(std::uint64_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  return storage;
}

// A random name is taken by chance alone; these are plenty.
constexpr int max_attempts = 100;

class windows_writable_file final : public writable_file {
 public:
  // All that allocates is done here, before any file exists: from its
  // creation on, nothing can throw between the file and its owner.
  windows_writable_file(const std::wstring& target, std::size_t name_start)
      : target_(target), directory_(target.substr(0, name_start)),
        rename_(rename_info_for(full_path_of(target))) {}
  ~windows_writable_file() override {
    if (!done_) static_cast<void>(discard());  // nobody is left to tell
  }

  // Makes the file under a new name, marked for deletion at once.
  status create() {
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
      std::uint64_t bits = 0;
      if (!random_bits(bits)) return stg_e_writefault;
      std::wstring candidate = directory_ + L"~rcdrop-" + hex_of(bits) + L".tmp";
      // DELETE access for the mark and the rename; others may only delete it.
      file_.reset_to(CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file_.valid()) {
        error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        return status_of_error(error, stg_e_writefault);
      }
      temporary_.swap(candidate);
      if (mark_for_deletion(true)) return s_ok;
      const status unmarked = last_error_status(stg_e_writefault);
      done_ = true;
      removed_ = remove_file();
      return unmarked;
    }
    return status_of_error(error, stg_e_writefault);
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
    if (failed(result_)) removed_ = remove_file();
    return result_;
  }

  status discard() override {
    if (done_) return removed_;
    done_ = true;
    result_ = stg_e_reverted;
    removed_ = remove_file();
    return removed_;
  }

 private:
  bool mark_for_deletion(bool marked) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = marked ? TRUE : FALSE;
    return SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
  }

  status put_in_place() {
    if (failed_ || !file_.valid()) return stg_e_writefault;
    // Asked again: a held file may have been moved to the name meanwhile.
    status s = refuse_held(target_);
    if (failed(s)) return s;
    s = rename_unmarked();
    if (failed(s)) return s;
    temporary_.clear();  // the file stands at the target now
    if (!file_.reset()) return stg_e_writefault;
    return s_ok;
  }

  // A rename replaces the directory entry, whatever kind of link it is. The
  // file is unmarked for it alone, and marked again if it fails.
  status rename_unmarked() {
    if (!gate.enter()) return stg_e_reverted;  // the process is ending
    status s = s_ok;
    if (!mark_for_deletion(false)) {
      s = last_error_status(stg_e_writefault);
    } else if (!SetFileInformationByHandle(
                   file_.get(), FileRenameInfo, rename_.data(),
                   static_cast<DWORD>(rename_.size() * sizeof(std::uint64_t)))) {
      s = last_error_status(stg_e_accessdenied);
      mark_for_deletion(true);
    }
    gate.leave();
    return s;
  }

  // Closing the handle deletes the marked file. A file whose mark was refused
  // (one made read-only meanwhile) still answers to its name: it is then
  // deleted by name, or reported.
  status remove_file() {
    if (file_.valid()) {
      mark_for_deletion(true);
      file_.reset();
    }
    if (temporary_.empty()) return s_ok;
    status s = s_ok;
    if (GetFileAttributesW(temporary_.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !DeleteFileW(temporary_.c_str()))
      s = last_error_status(stg_e_accessdenied);
    temporary_.clear();
    return s;
  }

  handle_holder file_;
  std::wstring target_;
  std::wstring directory_;             // the target's folder, with its separator
  std::vector<std::uint64_t> rename_;  // FILE_RENAME_INFO naming the target
  std::wstring temporary_;             // the file's path until it is renamed or gone
  bool failed_ = false;
  bool done_ = false;
  status result_ = s_ok;
  status removed_ = s_ok;  // how removing the file went, once tried
};

}  // namespace

status create_replacement(const std::wstring& target, std::size_t name_start,
                          std::unique_ptr<writable_file>& out) {
  out.reset();
  // In place before the first file exists.
  watch_console();
  auto file = std::make_unique<windows_writable_file>(target, name_start);
  const status s = file->create();
  if (failed(s)) return s;
  out = std::move(file);
  return s_ok;
}

}  // namespace rcdrop::files::windows_detail
