// The Windows seam's held folders, and its reads of standard input that a
// stop request ends.
//
// Win32 opens no file relative to a folder handle, so a held folder is a
// path whose every folder, from the one given down, is held open without
// FILE_SHARE_DELETE: none of them can be renamed, moved or removed while it
// is held, so the path names the folders that were checked, and a file is
// then opened or made by that path. Below the folder given, each is opened
// with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a junction or a
// symbolic link.
#include <io.h>

#include <memory>
#include <string>
#include <utility>

#include "files/windows_files.h"

namespace rcdrop::files::windows_detail {

namespace {

// A folder held, and the one above it, held as long as any below is.
struct held_chain {
  handle_holder handle;
  std::shared_ptr<const held_chain> above;
};

bool is_one_part(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

class windows_folder final : public held_folder {
 public:
  windows_folder(file_env& env, std::string path, std::shared_ptr<const held_chain> chain,
                 file_id id)
      : env_(env), path_(std::move(path)), chain_(std::move(chain)), id_(id) {}

  file_id identity() override { return id_; }

  status enter(const std::string& name, bool follow_link,
               std::unique_ptr<held_folder>& out) override;

  status make_folder(const std::string& name, std::uint32_t /*permissions*/) override {
    if (!is_one_part(name) || name == "." || name == "..") return stg_e_invalidname;
    std::wstring wide;
    status s = widen(path_ + name, wide);
    if (failed(s)) return s;
    if (CreateDirectoryW(wide.c_str(), nullptr)) return s_ok;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return s_ok;
    return error == ERROR_ALREADY_EXISTS ? stg_e_pathnotfound
                                         : status_of_error(error, stg_e_accessdenied);
  }

  status describe(const std::string& name, bool follow_link, path_facts& out) override {
    out = path_facts();
    if (!is_one_part(name)) return s_ok;
    if (!follow_link) {
      // The attributes of the name itself: a junction or a link is not
      // followed to say them.
      std::wstring wide;
      if (failed(widen(path_ + name, wide))) return s_ok;
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        out.kind = path_kind::link;
        return s_ok;
      }
    }
    return env_.describe(path_ + name, out);
  }

  status open_readable(const std::string& name, std::unique_ptr<readable_file>& out) override {
    out.reset();
    if (!is_one_part(name)) return stg_e_invalidname;
    return env_.open_readable(path_ + name, out);
  }

  status create_writable(const std::string& name, std::uint32_t permissions,
                         std::unique_ptr<writable_file>& out) override {
    out.reset();
    if (!is_one_part(name) || name == "." || name == "..") return stg_e_invalidname;
    return env_.create_writable(path_ + name, permissions, out);
  }

 private:
  file_env& env_;
  std::string path_;  // ends in a separator, or is empty (the current folder)
  std::shared_ptr<const held_chain> chain_;
  file_id id_;
};

// Opens the folder at path and holds it; with follow_link false, a
// junction or link there is refused.
status hold(file_env& env, const std::string& path, bool follow_link,
            std::shared_ptr<const held_chain> above, std::unique_ptr<held_folder>& out) {
  out.reset();
  std::wstring wide;
  status s = widen(path.empty() ? std::string(".") : path, wide);
  if (failed(s)) return s;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  handle_holder h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                              nullptr));
  if (!h.valid()) return last_error_status(stg_e_pathnotfound);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))
    return stg_e_pathnotfound;
  const file_id id{info.dwVolumeSerialNumber,
                   (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  std::string folder = path;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':')
    folder += '\\';
  auto chain = std::make_shared<held_chain>(held_chain{std::move(h), std::move(above)});
  out = std::make_unique<windows_folder>(env, std::move(folder), std::move(chain), id);
  return s_ok;
}

status windows_folder::enter(const std::string& name, bool follow_link,
                             std::unique_ptr<held_folder>& out) {
  out.reset();
  if (!is_one_part(name)) return stg_e_invalidname;
  return hold(env_, path_ + name, follow_link, chain_, out);
}

}  // namespace

status hold_windows_folder(file_env& env, const std::string& path,
                           std::unique_ptr<held_folder>& out) {
  try {
    return hold(env, path, true, nullptr, out);
  } catch (...) {
    out.reset();
    return stg_e_insufficientmemory;
  }
}

// A pipe is looked at ten times a second until it has something to read, so
// that a stop request is heard; a file or a console is read as it is (a
// console's read ends at the line a stop's Ctrl-C ends).
status read_stoppable(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                      const std::function<bool()>& stopped) {
  got = 0;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_PIPE) {
    if (stopped && stopped()) return s_false;
    got = std::fread(buffer, 1, count, stream);
    return got == 0 && std::ferror(stream) ? stg_e_readfault : s_ok;
  }
  const DWORD most = static_cast<DWORD>(count < max_transfer ? count : max_transfer);
  DWORD want = most;
  for (;;) {
    if (stopped && stopped()) return s_false;
    DWORD waiting = 0;
    // Where the pipe cannot be looked into (its writer gone, or a pipe that
    // is no named one), it is read as it is: that read waits no longer than
    // the pipe's end.
    if (PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr)) {
      if (waiting == 0) {
        Sleep(100);
        continue;
      }
      if (waiting < want) want = waiting;
    }
    DWORD read = 0;
    if (!ReadFile(h, buffer, want, &read, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? s_ok : stg_e_readfault;
    }
    got = read;
    return s_ok;
  }
}

}  // namespace rcdrop::files::windows_detail
