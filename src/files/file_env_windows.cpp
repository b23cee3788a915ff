// The file system of the Windows console build. Paths arrive as UTF-8 and reach
// the file system as UTF-16, so no code page stands between a name and its file.
#include "files/windows_files.h"

#include <string_view>

#include "utf16.h"

namespace rcdrop::files {

namespace windows_detail {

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

status identify_regular_file(HANDLE h, file_identity& id) {
  if (GetFileType(h) != FILE_TYPE_DISK) return stg_e_accessdenied;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return last_error_status(e_fail);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return stg_e_accessdenied;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return s_ok;
}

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

}  // namespace windows_detail

namespace {

using namespace windows_detail;

class windows_readable_file final : public readable_file {
 public:
  // Takes the handle first, so that it is closed if adding to the list throws.
  windows_readable_file(handle_holder&& h, const file_identity& id) : file_(std::move(h)), id_(id) {
    held().add(id_);
  }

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

bool is_missing_error(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
         error == ERROR_INVALID_DRIVE || error == ERROR_BAD_PATHNAME;
}

bool is_folder(const std::wstring& wide) {
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class windows_env final : public file_env {
 public:
  status describe(const std::string& path, path_facts& out) override {
    out = path_facts();
    std::wstring wide;
    if (failed(widen(path, wide))) return s_ok;  // no file has such a name
    // Attributes only, every share mode allowed: a look that is in nobody's
    // way. BACKUP_SEMANTICS opens folders too; links are followed.
    handle_holder h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      const DWORD error = GetLastError();
      return is_missing_error(error) ? s_ok : status_of_error(error, stg_e_accessdenied);
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
      out.kind = path_kind::other;
      return s_ok;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h.get(), &info)) return last_error_status(e_fail);
    out.identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.kind = path_kind::folder;
    } else {
      out.kind = path_kind::file;
      out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    return s_ok;
  }

  status list_folder(const std::string& path, std::vector<folder_entry>& out) override {
    out.clear();
    std::wstring wide;
    status s = widen(path.empty() ? std::string(".") : path, wide);
    if (failed(s)) return s;
    if (wide.back() != L'\\' && wide.back() != L'/' && wide.back() != L':') wide += L'\\';
    wide += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? s_ok : status_of_error(error, stg_e_accessdenied);
    }
    status result = s_ok;
    try {
      do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        folder_entry e;
        e.name = utf8_of_utf16(name.data(), name.size());
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          e.kind = path_kind::link;  // a symbolic link or junction, not followed
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          e.kind = path_kind::folder;
        } else {
          e.kind = path_kind::file;
        }
        out.push_back(std::move(e));
      } while (FindNextFileW(find, &data));
      const DWORD error = GetLastError();
      if (error != ERROR_NO_MORE_FILES) result = status_of_error(error, stg_e_readfault);
    } catch (...) {
      result = stg_e_insufficientmemory;
    }
    FindClose(find);
    if (failed(result)) out.clear();
    return result;
  }

  status make_folders(const std::string& path) override {
    if (path.empty()) return s_ok;
    std::wstring wide;
    status s = widen(path, wide);
    if (failed(s)) return s;
    // Each folder from the top down: a drive ("C:") or a share's root is
    // never made, and one that is there already is fine.
    const wchar_t* const separators = L"\\/";
    for (std::size_t end = wide.find_first_of(separators, 1);;
         end = wide.find_first_of(separators, end + 1)) {
      const std::wstring part = wide.substr(0, end);
      const bool is_root =
          part.empty() || part.back() == L':' || part.back() == L'\\' || part.back() == L'/';
      if (!is_root && !CreateDirectoryW(part.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
          return status_of_error(error, stg_e_accessdenied);
        // A share's root and a folder we may not make but that is there.
        if (!is_folder(part))
          return error == ERROR_ALREADY_EXISTS ? stg_e_pathnotfound : stg_e_accessdenied;
      }
      if (end == std::wstring::npos) return s_ok;
    }
  }

  status take_stop_requests(stop_request_handler handler, void* context) override {
    take_console_events(handler, context);
    return s_ok;
  }

  status hold_folder(const std::string& path, std::unique_ptr<held_folder>& out) override {
    return hold_windows_folder(*this, path, out);
  }

  status read_stream(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                     const std::function<bool()>& stopped) override {
    return read_stoppable(stream, buffer, count, got, stopped);
  }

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
    handle_holder h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return last_error_status(stg_e_filenotfound);
    file_identity id;
    s = identify_regular_file(h.get(), id);
    if (failed(s)) return s;
    out = std::make_unique<windows_readable_file>(std::move(h), id);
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
    const std::wstring_view name = std::wstring_view(wide).substr(name_start);
    if (name.empty() || name == L"." || name == L"..") return stg_e_invalidname;
    return create_replacement(wide, name_start, out);
  }
};

}  // namespace

file_env& default_env() {
  static windows_env env;
  return env;
}

}  // namespace rcdrop::files
