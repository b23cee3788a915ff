// Checks the Windows file system seam where it differs from the POSIX one:
// UTF-16 names, share modes, the identity of a held input reached by another
// name, replacing a name. Cross-built and run under Wine by
// scripts/test_windows.sh, in an empty directory given as the only argument.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/file_env.h"

using rcdrop::failed;
using rcdrop::s_ok;
using rcdrop::status;
using rcdrop::storage::file_env;
using rcdrop::storage::readable_file;
using rcdrop::storage::writable_file;

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

std::wstring wide_of(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n) - 1);
  return out;
}

// Written and read with the plain Windows calls, not the seam under test.
void put_file(const std::string& name, const std::string& bytes) {
  HANDLE h = CreateFileW(wide_of(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  if (h == INVALID_HANDLE_VALUE ||
      !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
      put != bytes.size())
    expect(false, "setting up " + name);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

bool get_file(const std::string& name, std::string& bytes) {
  bytes.clear();
  HANDLE h = CreateFileW(wide_of(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return true;
}

std::string content_of(const std::string& name) {
  std::string bytes;
  if (!get_file(name, bytes)) return "<missing>";
  return bytes;
}

void check_examine(file_env& env) {
  put_file("plain.bin", "abc");
  put_file(u8"caf\u00e9 d\u00e9j\u00e0 vu.bin", "abc");
  put_file(u8"\u043e\u0442\u0447\u0451\u0442 \u8868.bin", "abc");
  CreateDirectoryW(L"folder", nullptr);

  struct {
    const char* path;
    bool readable;
  } const cases[] = {
      {"plain.bin", true},
      {"PLAIN.BIN", true},  // names are not case-sensitive here
      {u8"caf\u00e9 d\u00e9j\u00e0 vu.bin", true},
      {u8"\u043e\u0442\u0447\u0451\u0442 \u8868.bin", true},
      {"missing.bin", false},
      {"no such folder\\plain.bin", false},
      {"folder", false},
      {"NUL", false},  // a device, not a file
      {"", false},
      {"caf\xe9.bin", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    const status s = env.examine(c.path);
    expect(c.readable ? s == s_ok : failed(s), std::string("examine ") + c.path);
  }
}

void check_reading(file_env& env) {
  std::string data(10000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  put_file("read.bin", data);

  std::unique_ptr<readable_file> in;
  expect(env.open_readable("read.bin", in) == s_ok && in != nullptr, "open read.bin");
  if (!in) return;
  std::uint64_t size = 0;
  expect(in->size(size) == s_ok && size == data.size(), "size of read.bin");

  struct {
    std::uint64_t offset;
    std::size_t count;
    std::size_t delivered;
  } const cases[] = {
      {0, 512, 512},           {4096, 4096, 4096},      {9990, 100, 10},
      {10000, 10, 0},          {20000, 10, 0},          {std::uint64_t{5} << 32, 10, 0},
      {0, 10000, 10000},       {1, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer(c.count + 1, '\x55');
    std::size_t delivered = 99;
    const status s = in->read_at(c.offset, buffer.data(), c.count, delivered);
    const std::string what = "read_at " + std::to_string(c.offset) + "+" + std::to_string(c.count);
    expect(s == s_ok && delivered == c.delivered, what);
    if (delivered == c.delivered && c.delivered > 0)
      expect(std::memcmp(buffer.data(), data.data() + c.offset, delivered) == 0, what + " bytes");
  }

  // Held for reading: others may read it, nobody may change it.
  std::string seen;
  expect(get_file("read.bin", seen) && seen == data, "another reader beside the held input");
  expect(!DeleteFileW(L"read.bin"), "held input cannot be deleted");
  HANDLE w = CreateFileW(L"read.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  expect(w == INVALID_HANDLE_VALUE, "held input cannot be opened for writing");
  if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
}

void check_held_input_is_never_replaced(file_env& env) {
  const std::string original = "the input, which must survive";
  put_file("input.xls", original);
  const bool linked = CreateHardLinkW(L"hard link.xls", L"input.xls", nullptr) != 0;
  expect(linked, "setting up a hard link");

  std::unique_ptr<readable_file> in;
  expect(env.open_readable("input.xls", in) == s_ok, "open input.xls");

  // "sym link.xls" is a symbolic link to input.xls, made by the calling script.
  const char* const other_names[] = {"input.xls",     "INPUT.XLS",    ".\\input.xls",
                                     "folder\\..\\input.xls", "hard link.xls", "sym link.xls"};
  for (const char* name : other_names) {
    std::unique_ptr<writable_file> out;
    const status s = env.create_writable(name, 0666, out);
    expect(failed(s) && out == nullptr, std::string("create_writable refuses ") + name);
  }
  expect(content_of("input.xls") == original, "input unchanged while held");

  // Once released, the name may be replaced; the other link keeps the old bytes.
  in.reset();
  std::unique_ptr<writable_file> out;
  expect(env.create_writable("input.xls", 0666, out) == s_ok && out != nullptr,
         "create_writable after release");
  if (out) expect(out->commit() == s_ok, "commit after release");
  expect(content_of("input.xls").empty(), "replaced file is new and empty");
  expect(content_of("hard link.xls") == original, "the other link keeps the old file");

  // A link standing at the name is replaced, not written through.
  put_file("target.xls", original);
  std::unique_ptr<writable_file> over_link;
  expect(env.create_writable("link to target.xls", 0666, over_link) == s_ok, "create over a link");
  if (over_link) {
    std::size_t written = 0;
    expect(over_link->write_at(0, "new", 3, written) == s_ok && written == 3, "write over a link");
    expect(over_link->commit() == s_ok, "commit over a link");
  }
  expect(content_of("target.xls") == original, "the link's target is untouched");
  expect(content_of("link to target.xls") == "new", "the name holds the new file");
}

void check_writing(file_env& env) {
  put_file("out.bin", std::string(5000, 'x'));
  std::unique_ptr<writable_file> out;
  expect(env.create_writable("out.bin", 0666, out) == s_ok && out != nullptr, "create out.bin");
  if (!out) return;
  std::size_t written = 0;
  expect(out->write_at(10, "abc", 3, written) == s_ok && written == 3, "write past a gap");
  expect(out->write_at(0, "XY", 2, written) == s_ok && written == 2, "write back at the start");
  expect(out->write_at(11, "Z", 1, written) == s_ok && written == 1, "overwrite inside");
  expect(out->write_at(13, "", 0, written) == s_ok && written == 0, "empty write");
  expect(content_of("out.bin") == std::string(5000, 'x'), "out.bin untouched before commit");
  expect(out->commit() == s_ok, "commit out.bin");
  expect(content_of("out.bin") == std::string("XY\0\0\0\0\0\0\0\0aZc", 13),
         "out.bin replaced, gap reads as zeros");
  expect(failed(out->write_at(0, "a", 1, written)) && written == 0, "no write after commit");

  const std::string name = u8"\u043e\u0442\u0447\u0451\u0442 caf\u00e9.xls";
  std::unique_ptr<writable_file> named;
  expect(env.create_writable(name, 0666, named) == s_ok && named != nullptr, "create non-ASCII name");
  if (named) {
    expect(named->write_at(0, "ok", 2, written) == s_ok && written == 2, "write non-ASCII name");
    expect(named->commit() == s_ok, "commit non-ASCII name");
  }
  expect(content_of(name) == "ok", "non-ASCII name holds its bytes");

  // A discarded file leaves the name as it was, and nothing beside it.
  put_file("kept.bin", "previous");
  {
    std::unique_ptr<writable_file> dropped;
    expect(env.create_writable("kept.bin", 0666, dropped) == s_ok && dropped != nullptr,
           "create kept.bin");
    if (dropped) {
      expect(dropped->write_at(0, "new", 3, written) == s_ok, "write kept.bin");
      dropped->discard();
    }
  }
  expect(content_of("kept.bin") == "previous", "a discarded file leaves the name alone");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(L"~rcdrop-*", &found);
  expect(search == INVALID_HANDLE_VALUE, "no temporary file left");
  if (search != INVALID_HANDLE_VALUE) FindClose(search);

  std::unique_ptr<writable_file> on_folder;
  expect(failed(env.create_writable("folder", 0666, on_folder)) && on_folder == nullptr,
         "a folder is not replaced");
  expect((GetFileAttributesW(L"folder") & FILE_ATTRIBUTE_DIRECTORY) != 0, "folder still there");

  put_file("read only.bin", "kept");
  SetFileAttributesW(L"read only.bin", FILE_ATTRIBUTE_READONLY);
  std::unique_ptr<writable_file> on_read_only;
  expect(failed(env.create_writable("read only.bin", 0666, on_read_only)), "a read-only file stays");
  expect(content_of("read only.bin") == "kept", "read-only file unchanged");
  SetFileAttributesW(L"read only.bin", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !SetCurrentDirectoryA(argv[1])) {
    std::printf("usage: file_env_check empty_directory\n");
    return 2;
  }
  file_env& env = rcdrop::storage::default_env();
  check_examine(env);
  check_reading(env);
  check_held_input_is_never_replaced(env);
  check_writing(env);
  std::printf("%s\n", failures == 0 ? "file_env_check: all passed" : "file_env_check: FAILED");
  return failures == 0 ? 0 : 1;
}
