// The names the POSIX seam gives an output on its way into place, watched
// with inotify from this process while a child makes it: where nothing
// stands at the path, the unnamed file is linked there directly and no other
// name ever appears in the folder; and an output path near the system's
// longest, where a temporary name beside it would not fit, fails as an
// output that cannot be made, not as a copy cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/biff_records.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "kit/without_proc.h"
#include "run/clean_workbook.h"
#include "run/workbook_text.h"

namespace rcdrop::test {
namespace {

namespace fs = std::filesystem;

// Runs body in a child in dir (without /proc when asked); its exit status,
// or -1.
int in_child(const fs::path& dir, bool without_proc, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (without_proc && !hide_proc()) ::_exit(no_namespace);
    if (::chdir(dir.c_str()) != 0) ::_exit(122);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A created file of a few bytes committed at path through the platform's seam.
int commit_at(const std::string& path) {
  std::unique_ptr<files::writable_file> file;
  if (failed(files::default_env().create_writable(path, 0644, file))) return 1;
  std::size_t written = 0;
  if (failed(file->write_at(0, "new", 3, written)) || failed(file->commit())) return 2;
  return 0;
}

struct naming_case {
  const char* name;
  bool without_proc;
  bool output_there;
  std::vector<std::string> made;  // names that appeared in the folder, in order
};

void PrintTo(const naming_case& c, std::ostream* os) { *os << c.name; }

class output_naming : public ::testing::TestWithParam<naming_case> {};

// "tmp" stands for any temporary name.
std::vector<std::string> names_appearing(int watch) {
  std::vector<std::string> names;
  alignas(struct inotify_event) char events[8192];
  for (;;) {
    const ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) return names;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
      const std::string name = e->len > 0 ? e->name : "";
      const bool temporary = name.rfind(".rcdrop-", 0) == 0;
      names.push_back(std::string(e->mask & IN_MOVED_TO ? "moved to " : "made ") +
                      (temporary ? "tmp" : name));
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

TEST_P(output_naming, shows_only_the_names_it_needs) {
  const naming_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  scratch_dir dir;
  if (c.output_there) write_file(dir / "out.xls", "old");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  EXPECT_EQ(in_child(dir.path(), c.without_proc, [] { return commit_at("out.xls"); }), 0);
  EXPECT_EQ(names_appearing(watch), c.made);
  ::close(watch);
  EXPECT_EQ(text_of(read_file(dir / "out.xls")), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.xls"});
}

const naming_case naming_cases[] = {
    // Nothing to replace: the unnamed file takes the output's name at once.
    {"nothing_there", false, false, {"made out.xls"}},
    // A rename replaces what is there; a link cannot.
    {"output_there", false, true, {"made tmp", "moved to out.xls"}},
    // Without /proc no unnamed file can be linked in: it is named from the start.
    {"nothing_there_without_proc", true, false, {"made tmp", "moved to out.xls"}},
};

INSTANTIATE_TEST_SUITE_P(commit, output_naming, ::testing::ValuesIn(naming_cases), case_name{});

// ---------------------------------------------------------------------------
// Outputs whose names the system can only just take.

struct long_name_case {
  const char* name;
  std::size_t folder_length;  // of the relative folder the workbook is in ("" for 0)
  std::size_t name_length;    // of the input's name before ".xls"
  bool output_there;          // before the run
  bool output_appears;        // once the run has made its file
  const char* messages;       // the lines the run gives, each ending in "\n"
};

void PrintTo(const long_name_case& c, std::ostream* os) { *os << c.name; }

class long_output_name : public ::testing::TestWithParam<long_name_case> {};

// Folders of 200 bytes and one shorter, of length in all, slash included;
// their names from the top down.
std::vector<std::string> deep_folders(std::size_t length) {
  std::vector<std::string> folders;
  std::string path;
  while (path.size() < length) {
    const std::size_t part = std::min<std::size_t>(200, length - path.size() - 1);
    path += std::string(part, 'd') + "/";
    folders.push_back(path);
  }
  return folders;
}

// In the child: the workbook cleaned as rcdrop-batch cleans it, its message
// lines written to report; every file and folder made removed after, by
// names short enough to take.
int clean_there(const long_name_case& c, const std::string& report) {
  const std::vector<std::string> folders = deep_folders(c.folder_length);
  for (const std::string& f : folders) {
    if (::mkdir(f.c_str(), 0755) != 0) return 10;
  }
  const std::string at = folders.empty() ? "" : folders.back();
  const std::string input = at + std::string(c.name_length, 'a') + ".xls";
  const std::string output = at + std::string(c.name_length, 'a') + ".clean.xls";
  write_file(input, document_of(small_book()));
  if (c.output_there) write_file(output, "previous");
  const type_table targets;
  const run::workbook_job job{input.c_str(), input, output,
                              targets,       false, run::partial_output::discard};
  fault_env env(files::default_env());
  if (c.output_appears)
    env.at_call(
        fault_op::create, 0, [&] { write_file(output, "previous"); }, true);
  const run::workbook_result r = run::clean_workbook(job, env);
  std::FILE* out = std::fopen(report.c_str(), "wb");
  if (out == nullptr) return 13;
  for (const std::string& line : run::workbook_messages(job, r))
    std::fprintf(out, "%s\n", line.c_str());
  if (c.output_there || c.output_appears) {
    std::fprintf(out, "%s\n",
                 text_of(read_file(output)) == "previous" ? "left as it was" : "replaced");
  }
  std::fclose(out);
  std::remove(input.c_str());
  std::remove(output.c_str());
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) ::rmdir(f->c_str());
  return 0;
}

TEST_P(long_output_name, says_what_failed) {
  const long_name_case& c = GetParam();
  scratch_dir dir;
  const std::string report = dir.path().string() + ".report";
  EXPECT_EQ(in_child(dir.path(), false, [&] { return clean_there(c, report); }), 0);
  EXPECT_EQ(text_of(read_file(report)), c.messages);
  std::remove(report.c_str());
  EXPECT_TRUE(names_in(dir.path()).empty()) << "a file was left behind";
}

// PATH_MAX counts the terminating NUL; a temporary name (".rcdrop-", the
// process, 16 digits, ".tmp") takes well over 30 bytes, "a.clean.xls" 11.
constexpr std::size_t near_the_limit = PATH_MAX - 20;

const long_name_case long_name_cases[] = {
    {"no_room_for_a_temporary_name", near_the_limit, 1, true, false,
     "create output_file error.\nleft as it was\n"},
    // Nothing to replace: no temporary name is needed.
    {"nothing_to_replace", near_the_limit, 1, false, false, ""},
    // Something came to stand there while the run wrote: known only at the commit.
    {"output_appears_meanwhile", near_the_limit, 1, false, true,
     "create output_file error.\nleft as it was\n"},
    {"room_for_one", PATH_MAX - 60, 1, true, false, "replaced\n"},
    // The output's own name one byte longer than a folder's entry can be.
    {"output_name_too_long", 0, NAME_MAX - 9, false, false, "create output_file error.\n"},
};

INSTANTIATE_TEST_SUITE_P(commit, long_output_name, ::testing::ValuesIn(long_name_cases),
                         case_name{});

}  // namespace
}  // namespace rcdrop::test
