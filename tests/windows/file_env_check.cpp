// Checks the Windows file system seam where it differs from the POSIX one:
// UTF-16 names, share modes, the identity of a held input reached by another
// name, replacing a name, temporary files that no end of the process leaves
// behind, and allocation failures at every point of opening and creating.
// Cross-built and run under Wine by scripts/test_windows.sh, in an empty
// directory given as the only argument; it starts copies of itself (with the
// arguments DIRECTORY child ROLE) for the processes it ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "files/file_env.h"

// Every allocation of the program goes through here, so that a chosen one can
// fail: the countdown says how many succeed before it.
namespace {
long allocations_before_failure = -1;  // -1: none is made to fail
bool allocation_failed = false;
}  // namespace

void* operator new(std::size_t size) {
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) {
    allocation_failed = true;
    throw std::bad_alloc();
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using rcdrop::failed;
using rcdrop::s_ok;
using rcdrop::status;
using rcdrop::files::file_env;
using rcdrop::files::readable_file;
using rcdrop::files::writable_file;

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

// The temporary files in folder (without its separator), by name.
std::vector<std::wstring> temporaries_named(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\~rcdrop-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(folder + L"\\" + found.cFileName);
  while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::size_t temporaries_in(const std::wstring& folder) { return temporaries_named(folder).size(); }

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
      {0, 512, 512},     {4096, 4096, 4096}, {9990, 100, 10},
      {10000, 10, 0},    {20000, 10, 0},     {std::uint64_t{5} << 32, 10, 0},
      {0, 10000, 10000}, {1, 0, 0},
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
  const char* const other_names[] = {"input.xls",     "INPUT.XLS",
                                     ".\\input.xls",  "folder\\..\\input.xls",
                                     "hard link.xls", "sym link.xls"};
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
  expect(env.create_writable(name, 0666, named) == s_ok && named != nullptr,
         "create non-ASCII name");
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
      expect(temporaries_in(L".") == 1, "the file is made under a name of its own");
      expect(dropped->discard() == s_ok, "discard reports the file removed");
      expect(dropped->discard() == s_ok, "a second discard changes nothing");
      expect(failed(dropped->commit()), "no commit after discard");
    }
  }
  expect(content_of("kept.bin") == "previous", "a discarded file leaves the name alone");
  expect(temporaries_in(L".") == 0, "no temporary file left");

  std::unique_ptr<writable_file> on_folder;
  expect(failed(env.create_writable("folder", 0666, on_folder)) && on_folder == nullptr,
         "a folder is not replaced");
  expect((GetFileAttributesW(L"folder") & FILE_ATTRIBUTE_DIRECTORY) != 0, "folder still there");

  put_file("read only.bin", "kept");
  SetFileAttributesW(L"read only.bin", FILE_ATTRIBUTE_READONLY);
  std::unique_ptr<writable_file> on_read_only;
  expect(failed(env.create_writable("read only.bin", 0666, on_read_only)),
         "a read-only file stays");
  expect(content_of("read only.bin") == "kept", "read-only file unchanged");
  SetFileAttributesW(L"read only.bin", FILE_ATTRIBUTE_NORMAL);
}

// Names made from the process id and a count, as a predictable scheme would
// make them, taken in advance: a create still finds a name of its own.
void check_names_taken_in_advance(file_env& env) {
  const std::wstring prefix = L"~rcdrop-" + std::to_wstring(GetCurrentProcessId());
  std::vector<std::wstring> taken;
  for (int i = 0; i < 300; ++i) {
    for (const std::wstring& name :
         {prefix + L"-" + std::to_wstring(i) + L".tmp", prefix + L"-" + std::to_wstring(i)}) {
      HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      taken.push_back(name);
    }
  }
  std::unique_ptr<writable_file> out;
  expect(env.create_writable("squatted.xls", 0666, out) == s_ok && out != nullptr,
         "create beside names taken in advance");
  expect(temporaries_in(L".") == taken.size() + (out ? 1 : 0), "one temporary made");
  if (out) {
    std::size_t written = 0;
    expect(out->write_at(0, "new", 3, written) == s_ok, "write beside names taken in advance");
    expect(out->commit() == s_ok, "commit beside names taken in advance");
  }
  expect(content_of("squatted.xls") == "new", "the output is in place");
  for (const std::wstring& name : taken) DeleteFileW(name.c_str());
  expect(temporaries_in(L".") == 0, "nothing left beside names taken in advance");
}

// A temporary that cannot be deleted: discard says so. A commit refused by a
// folder that came to stand at the name leaves the file to be removed, and a
// file made read-only in the meantime cannot be. Under Wine a file marked for
// deletion can still be opened by name and made read-only; Windows opens no
// such file, so there the case cannot be set up and is skipped.
void check_failed_removal(file_env& env) {
  std::unique_ptr<writable_file> out;
  expect(env.create_writable("undeletable.xls", 0666, out) == s_ok && out != nullptr,
         "create undeletable.xls");
  if (!out) return;
  const std::vector<std::wstring> made = temporaries_named(L".");
  expect(made.size() == 1, "one temporary beside undeletable.xls");
  if (made.size() != 1) return;
  if (!SetFileAttributesW(made[0].c_str(), FILE_ATTRIBUTE_READONLY)) {
    std::printf("note: a temporary cannot be made read-only here; its failed removal not shown\n");
    expect(out->discard() == s_ok, "discard of undeletable.xls");
    return;
  }
  CreateDirectoryW(L"undeletable.xls", nullptr);
  expect(failed(out->commit()), "no commit over a folder");
  const status removed = out->discard();
  expect(failed(removed), "a discard whose file stays reports it");
  expect(out->discard() == removed, "a second discard reports the same");
  expect(temporaries_in(L".") == 1, "the report is true: the temporary is there");
  SetFileAttributesW(made[0].c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(made[0].c_str());
  RemoveDirectoryW(L"undeletable.xls");

  // Without the read-only mark the same refused commit leaves nothing.
  std::unique_ptr<writable_file> again;
  expect(env.create_writable("undeletable.xls", 0666, again) == s_ok && again != nullptr,
         "create undeletable.xls again");
  if (!again) return;
  CreateDirectoryW(L"undeletable.xls", nullptr);
  expect(failed(again->commit()), "again no commit over a folder");
  expect(again->discard() == s_ok, "a discard whose file is gone reports it removed");
  expect(temporaries_in(L".") == 0, "no temporary after the refused commit");
  RemoveDirectoryW(L"undeletable.xls");
}

// Makes every allocation of one call fail in turn, from the first on, until
// the call runs through with none failing. Each failure is seen either as a
// thrown std::bad_alloc or as a failed status.
void sweep_allocations(const char* what, const std::function<bool()>& call,
                       const std::function<void(long, bool, bool)>& after_each) {
  // Said first: a lock left held would stop the program inside the sweep.
  std::printf("%s: ", what);
  long failures_made = 0;
  for (long n = 0;; ++n) {
    allocations_before_failure = n;
    allocation_failed = false;
    bool succeeded = false;
    try {
      succeeded = call();
    } catch (const std::bad_alloc&) {
      succeeded = false;
    }
    allocations_before_failure = -1;
    const bool made = allocation_failed;
    if (made) ++failures_made;
    expect(made || succeeded, std::string(what) + ": succeeds when no allocation fails");
    after_each(n, made, succeeded);
    if (!made) break;
  }
  std::printf("%ld allocations made to fail\n", failures_made);
  expect(failures_made > 0, std::string(what) + ": allocations seen");
}

// An allocation that fails while a file is opened or created leaves no handle
// open, no temporary, no list entry and no lock held: after it, the name can be
// opened for writing by anyone, and created, committed and held again.
void check_allocation_failures(file_env& env) {
  const std::string name = "swept.xls";
  const auto still_works = [&](const std::string& what) {
    expect(temporaries_in(L".") == 0, what + ": no temporary left");
    HANDLE w = CreateFileW(wide_of(name).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    expect(w != INVALID_HANDLE_VALUE, what + ": no handle left on the file");
    if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
    // Under a held lock these would wait for ever.
    std::unique_ptr<writable_file> later;
    expect(env.create_writable(name, 0666, later) == s_ok && later != nullptr &&
               later->commit() == s_ok,
           what + ": a later create and commit");
    {
      std::unique_ptr<readable_file> in;
      expect(env.open_readable(name, in) == s_ok, what + ": a later open");
      std::unique_ptr<writable_file> refused;
      expect(failed(env.create_writable(name, 0666, refused)), what + ": a held file refused");
    }
    put_file(name, "previous");
  };
  put_file(name, "previous");

  std::unique_ptr<writable_file> out;
  status created = s_ok;
  sweep_allocations(
      "create, write, commit",
      [&] {
        out.reset();
        created = rcdrop::e_fail;
        created = env.create_writable(name, 0666, out);
        std::size_t written = 0;
        return !failed(created) && out->write_at(0, "new", 3, written) == s_ok &&
               out->commit() == s_ok;
      },
      [&](long n, bool, bool succeeded) {
        const std::string what = "create, write, commit; allocation " + std::to_string(n);
        expect(content_of(name) == (succeeded ? "new" : "previous"),
               what + ": the name holds the file the calls reported");
        expect(failed(created) == (out == nullptr), what + ": a file exactly when created");
        out.reset();
        still_works(what);
      });

  sweep_allocations(
      "create, write, discard",
      [&] {
        out.reset();
        created = env.create_writable(name, 0666, out);
        std::size_t written = 0;
        return !failed(created) && out->write_at(0, "new", 3, written) == s_ok &&
               out->discard() == s_ok;
      },
      [&](long n, bool, bool) {
        const std::string what = "create, write, discard; allocation " + std::to_string(n);
        out.reset();
        expect(content_of(name) == "previous", what + ": the name keeps its file");
        still_works(what);
      });

  std::unique_ptr<readable_file> in;
  sweep_allocations(
      "open for reading",
      [&] {
        in.reset();
        return env.open_readable(name, in) == s_ok && in != nullptr;
      },
      [&](long n, bool, bool succeeded) {
        const std::string what = "open for reading; allocation " + std::to_string(n);
        if (succeeded) {
          std::unique_ptr<writable_file> refused;
          expect(failed(env.create_writable(name, 0666, refused)), what + ": held when open");
        }
        in.reset();
        still_works(what);
      });
}

// A process that ends with its temporaries open leaves none of them, and the
// file at their name as it was: ended by TerminateProcess at a chosen point,
// or by Ctrl-C on a console of its own, with a further file made by a console
// handler that runs after the tool's own.
struct forced_end {
  const char* role;
  int files;          // writable files open when the process ends
  std::size_t bytes;  // written to the first of them
  bool console;       // Ctrl-C; else TerminateProcess
};

const forced_end forced_ends[] = {
    {"terminated-after-create", 1, 0, false},
    {"terminated-after-writes", 1, 300000, false},
    {"terminated-with-two-files", 2, 5000, false},
    {"interrupted", 1, 5000, true},
};

const char* const forced_end_targets[] = {"previous.xls", "second.xls"};

void tell_parent(const char* line) {
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &put,
            nullptr);
}

writable_file* made_by_late_handler = nullptr;  // open until the process ends

BOOL WINAPI late_handler(DWORD) {
  std::unique_ptr<writable_file> late;
  const status s = rcdrop::files::default_env().create_writable("late.xls", 0666, late);
  std::size_t written = 0;
  const bool made = !failed(s) && late->write_at(0, "late", 4, written) == s_ok;
  made_by_late_handler = late.release();
  tell_parent(made ? "late file made\n" : "late file not made\n");
  return FALSE;
}

// The child's side: makes its files, says so, and waits to be ended.
int child_main(const std::string& role) {
  const forced_end* end = nullptr;
  for (const forced_end& c : forced_ends)
    if (role == c.role) end = &c;
  if (end == nullptr) return 2;
  // Registered before the tool's handler, so called after it.
  if (end->console) SetConsoleCtrlHandler(late_handler, TRUE);
  file_env& env = rcdrop::files::default_env();
  std::vector<std::unique_ptr<writable_file>> files(static_cast<std::size_t>(end->files));
  const std::string data(end->bytes, 'n');
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t written = 0;
    if (failed(env.create_writable(forced_end_targets[i], 0666, files[i])) ||
        (i == 0 && files[i]->write_at(0, data.data(), data.size(), written) != s_ok)) {
      tell_parent("could not make the files\n");
      return 3;
    }
  }
  tell_parent("ready\n");
  if (end->console && !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    tell_parent("no console event\n");
    return 3;
  }
  Sleep(INFINITE);
  return 0;
}

std::wstring own_path() {
  std::vector<wchar_t> path(32768);
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return std::wstring(path.data(), n);
}

// Reads the child's output up to the end of a line, or to its end.
std::string read_line(HANDLE from) {
  std::string line;
  char c = 0;
  DWORD got = 0;
  while (ReadFile(from, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
  return line;
}

void check_forced_ends() {
  for (const forced_end& c : forced_ends) {
    const std::string folder = c.role;
    const std::string what = std::string("process ") + c.role;
    CreateDirectoryW(wide_of(folder).c_str(), nullptr);
    put_file(folder + "\\previous.xls", "previous");

    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) {
      expect(false, what + ": a pipe");
      continue;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    const std::wstring self = own_path();
    std::wstring command =
        L"\"" + self + L"\" \"" + wide_of(folder) + L"\" child " + wide_of(c.role);
    PROCESS_INFORMATION child{};
    // A console of its own (without a window) for the Ctrl-C, which reaches
    // every process of a console.
    const BOOL started =
        CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                       c.console ? CREATE_NO_WINDOW : 0, nullptr, nullptr, &startup, &child);
    CloseHandle(write_end);
    if (!started) {
      expect(false, what + ": started");
      CloseHandle(read_end);
      continue;
    }
    CloseHandle(child.hThread);
    const std::string first = read_line(read_end);
    expect(first == "ready", what + ": the child made its files (" + first + ")");
    if (!c.console) {
      expect(temporaries_in(wide_of(folder)) == static_cast<std::size_t>(c.files),
             what + ": its temporaries exist while it runs");
      TerminateProcess(child.hProcess, 9);
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    if (c.console) {
      const std::string late = read_line(read_end);
      expect(late == "late file made",
             what + ": a file made after the tool's handler (" + late + ")");
    }
    CloseHandle(child.hProcess);
    CloseHandle(read_end);
    expect(temporaries_in(wide_of(folder)) == 0, what + ": no temporary left");
    expect(content_of(folder + "\\previous.xls") == "previous", what + ": the name keeps its file");
    expect(content_of(folder + "\\second.xls") == "<missing>", what + ": no second file");
    expect(content_of(folder + "\\late.xls") == "<missing>", what + ": no late file");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 4 && std::strcmp(argv[2], "child") == 0 && SetCurrentDirectoryA(argv[1]))
    return child_main(argv[3]);
  if (argc != 2 || !SetCurrentDirectoryA(argv[1])) {
    std::printf("usage: file_env_check empty_directory\n");
    return 2;
  }
  file_env& env = rcdrop::files::default_env();
  check_examine(env);
  check_reading(env);
  check_held_input_is_never_replaced(env);
  check_writing(env);
  check_names_taken_in_advance(env);
  check_failed_removal(env);
  check_allocation_failures(env);
  check_forced_ends();
  std::printf("%s\n", failures == 0 ? "file_env_check: all passed" : "file_env_check: FAILED");
  return failures == 0 ? 0 : 1;
}
