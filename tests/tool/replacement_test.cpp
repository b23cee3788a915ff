// How the built tool replaces its output and treats files that are not what
// they seem: a run that does not finish leaves the previous output whole and no
// file of its own; the output takes the input's permissions; a list file that
// is no regular file is missing; a sparse input costs no more than its tables;
// an element that cannot be handed over is named; closed standard descriptors
// and a closed pipe change nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "biff_builder.h"
#include "child_process.h"
#include "workbook_files.h"

namespace rcdrop::test {
namespace {

const std::string output_name = "rcdrop_out.xls";

struct child_options {
  mode_t umask = 022;
  bool close_standard = false;       // descriptors 0, 1 and 2 closed at start
  bool stdout_to_closed_pipe = false;  // nobody reads standard output
  // Run without /proc (in a mount namespace of its own, with an empty /proc),
  // so that the output cannot be an unnamed file linked in through
  // /proc/self/fd and is written under a temporary name instead.
  bool without_proc = false;
};

// Whether the tool runs in a mount namespace without /proc here: it needs a
// namespace, and a sanitizer build's runtime needs /proc (it reads its options
// and checks for leaks there), so those cases are skipped in such a build.
bool can_hide_proc() {
  static const bool can = [] {
    const std::string command = "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$0\"' '" +
                                env_or("RCDROP_BIN", RCDROP_BIN_DEFAULT) + "' 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    std::string out;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    return pclose(p) == 0 && out == "rcdrop input_file\n";
  }();
  return can;
}

// Starts the tool in dir; its standard output goes to dir/../NAME.stdout.
pid_t spawn(const fs::path& dir, const std::vector<std::string>& args, const child_options& o) {
  std::vector<std::string> command;
  if (o.without_proc) {
    // Each step execs the next, so the child's process id is the tool's.
    command = {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
  }
  command.push_back(env_or("RCDROP_BIN", RCDROP_BIN_DEFAULT));
  command.insert(command.end(), args.begin(), args.end());
  const fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
  int pipe_ends[2] = {-1, -1};
  if (o.stdout_to_closed_pipe && pipe(pipe_ends) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    umask(o.umask);
    if (o.stdout_to_closed_pipe) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], 1);
      close(pipe_ends[1]);
    } else if (!freopen(out_path.c_str(), "wb", stdout)) {
      _exit(126);
    }
    if (o.close_standard) {
      close(0);
      close(1);
      close(2);
    }
    exec_command(command);
  }
  if (o.stdout_to_closed_pipe) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  return pid;
}

struct ending {
  bool exited = false;
  int status = -1;       // exit status, or the signal that ended it
  bool timed_out = false;
  std::string out;
};

// Waits for the child, killing it after timeout (a guard, not a measure).
ending wait_for(pid_t pid, const fs::path& dir, std::chrono::seconds timeout) {
  ending e;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      e.timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  e.exited = WIFEXITED(wstatus);
  e.status = e.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
  const fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
  const bytes o = file_bytes(out_path);
  e.out.assign(o.begin(), o.end());
  std::error_code ec;
  fs::remove(out_path, ec);
  return e;
}

ending run_child(const fs::path& dir, const std::vector<std::string>& args,
                 const child_options& o = {}) {
  return wait_for(spawn(dir, args, o), dir, std::chrono::seconds(60));
}

// Names in dir, so that a file left behind shows.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const bytes e1 = rec_n(0x00E1, 2);

bytes small_book() { return cat({bof(), e1, rec_n(0x0041, 2), eof()}); }
const std::string small_report =
    "record:\n09 0A 41 E1\n\ntarget:\nE1\n\ndeleted:\nE1\n";

// A sheet of count records of 8000 bytes each: some 8 MB per thousand.
bytes big_book(std::size_t count) {
  bytes b = cat({bof(), e1});
  const bytes r = rec_n(0x00FC, 8000, 0x5A);
  for (std::size_t i = 0; i < count; ++i) b.insert(b.end(), r.begin(), r.end());
  const bytes end = eof();
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

class replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rcdrop-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    put_file(dir_ / "rcdrop.ini", "E1\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write_book(const std::string& name, const bytes& workbook,
                  const std::vector<element>& others = {}) {
    ASSERT_TRUE(write_document((dir_ / name).string(), &workbook, others));
  }
  mode_t mode_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(lstat((dir_ / name).c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  fs::path dir_;
};

// ---------------------------------------------------------------------------
// A run that is stopped while it writes leaves the previous output whole.

struct signal_case {
  const char* name;
  int signal_number;
  bool leaves_no_file;  // every signal but SIGKILL can be caught to clean up
  bool without_proc;    // the output under a temporary name, not unnamed
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class interrupted : public replacement, public ::testing::WithParamInterface<signal_case> {};

// True once the child holds an output file open: an unnamed one (shown as
// "... (deleted)") or one under a temporary name in dir.
bool is_writing(pid_t pid, const fs::path& dir) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(e.path(), link_ec).string();
    if (link_ec || target.rfind(dir.string() + "/", 0) != 0) continue;
    if (target.find("(deleted)") != std::string::npos ||
        target.find(".rcdrop-") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_P(interrupted, previous_output_survives) {
  const signal_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  child_options o;
  o.without_proc = c.without_proc;
  write_book("small.xls", small_book());
  ASSERT_EQ(run_child(dir_, {"small.xls"}).out, small_report);
  const bytes previous = file_bytes(dir_ / output_name);
  write_book("big.xls", big_book(8000));  // 64 MB
  const std::vector<std::string> before = names_in(dir_);

  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    const pid_t pid = spawn(dir_, {"big.xls"}, o);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!is_writing(pid, dir_) && std::chrono::steady_clock::now() < deadline &&
           waitpid(pid, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    caught = kill(pid, c.signal_number) == 0;
    const ending e = wait_for(pid, dir_, std::chrono::seconds(30));
    // A run that finished first proves nothing; try again.
    if (e.exited) {
      caught = false;
      put_file(dir_ / output_name, std::string(previous.begin(), previous.end()));
      continue;
    }
    EXPECT_EQ(e.status, c.signal_number);
  }
  ASSERT_TRUE(caught) << "every run finished before it could be interrupted";
  EXPECT_EQ(file_bytes(dir_ / output_name), previous) << "the previous output was touched";
  if (c.leaves_no_file) {
    EXPECT_EQ(names_in(dir_), before) << "a file was left behind";
  }
}

// With an unnamed output file even SIGKILL leaves nothing, but that depends
// on the file system; only the previous output is checked there.
const signal_case signal_cases[] = {
    {"sigint", SIGINT, true, false},
    {"sigterm", SIGTERM, true, false},
    {"sighup", SIGHUP, true, false},
    {"sigkill", SIGKILL, false, false},
    // The named temporary is removed by the signal handler.
    {"sigint_named_temporary", SIGINT, true, true},
    {"sigterm_named_temporary", SIGTERM, true, true},
    {"sighup_named_temporary", SIGHUP, true, true},
    {"sigkill_named_temporary", SIGKILL, false, true},
};

INSTANTIATE_TEST_SUITE_P(signals, interrupted, ::testing::ValuesIn(signal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Permissions: the input's read and write bits less the umask, never more
// than an output already there.

struct mode_case {
  const char* name;
  mode_t input;
  mode_t umask;
  mode_t existing;  // 0: no output before the run
  mode_t expected;
  bool without_proc = false;  // the output under a temporary name, not unnamed
};

void PrintTo(const mode_case& c, std::ostream* os) { *os << c.name; }

class permissions : public replacement, public ::testing::WithParamInterface<mode_case> {};

TEST_P(permissions, follow_the_input) {
  const mode_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", small_book());
  ASSERT_EQ(chmod((dir_ / "in.xls").c_str(), c.input), 0);
  if (c.existing != 0) {
    put_file(dir_ / output_name, "previous");
    ASSERT_EQ(chmod((dir_ / output_name).c_str(), c.existing), 0);
  }
  child_options o;
  o.umask = c.umask;
  o.without_proc = c.without_proc;
  EXPECT_EQ(run_child(dir_, {"in.xls"}, o).out, small_report);
  EXPECT_EQ(mode_of(output_name), c.expected);
  const std::vector<std::string> left = names_in(dir_);
  EXPECT_EQ(left, (std::vector<std::string>{"in.xls", "rcdrop.ini", output_name}));
}

const mode_case mode_cases[] = {
    {"private_input_umask_022", 0600, 022, 0, 0600},
    {"group_readable_input_umask_022", 0640, 022, 0, 0640},
    {"group_readable_input_umask_077", 0640, 077, 0, 0600},
    {"private_input_umask_077", 0600, 077, 0, 0600},
    {"world_readable_input_umask_022", 0644, 022, 0, 0644},
    {"read_only_input_umask_022", 0444, 022, 0, 0444},
    {"narrowed_output_stays_narrow", 0644, 022, 0600, 0600},
    {"wider_output_takes_the_input", 0600, 022, 0666, 0600},
    {"named_temporary_group_readable_umask_077", 0640, 077, 0, 0600, true},
    {"named_temporary_narrowed_output", 0644, 022, 0600, 0600, true},
};

INSTANTIATE_TEST_SUITE_P(modes, permissions, ::testing::ValuesIn(mode_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A list file that is no regular file is missing, and reading it never waits.

struct list_case {
  const char* name;
  void (*make)(const fs::path& list);
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

class odd_list_file : public replacement, public ::testing::WithParamInterface<list_case> {};

TEST_P(odd_list_file, is_not_found) {
  write_book("in.xls", small_book());
  const fs::path list = dir_ / "rcdrop.ini";
  fs::remove(list);
  GetParam().make(list);
  const ending e = wait_for(spawn(dir_, {"in.xls"}, {}), dir_, std::chrono::seconds(10));
  EXPECT_FALSE(e.timed_out) << "the run hung on the list file";
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "ini file not found.\n");
  EXPECT_FALSE(fs::exists(dir_ / output_name));
}

const list_case list_cases[] = {
    {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
    {"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"link_to_dev_urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }},
    {"directory", [](const fs::path& p) { fs::create_directory(p); }},
};

INSTANTIATE_TEST_SUITE_P(lists, odd_list_file, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A long list file is still read, as far as a list can reach.
TEST_F(replacement, list_file_of_megabytes_still_works) {
  write_book("in.xls", small_book());
  std::string list;
  for (int i = 0; i < 400000; ++i) list += "zz remark\n";
  list += "E1\n";
  put_file(dir_ / "rcdrop.ini", list);
  EXPECT_EQ(run_child(dir_, {"in.xls"}).out, small_report);
}

// ---------------------------------------------------------------------------
// A sparse input: the file is 4 GiB long, its document a few kilobytes.

TEST_F(replacement, sparse_input_reads_as_its_document) {
  write_book("in.xls", small_book());
  const bytes original = file_bytes(dir_ / "in.xls");
  ASSERT_EQ(truncate((dir_ / "in.xls").c_str(), 4ll << 30), 0);
  EXPECT_EQ(run_child(dir_, {"in.xls"}).out, small_report);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c));
  EXPECT_EQ(c.at(u"Workbook"), cat({bof(), rec_n(0x0041, 2), eof()}));
}

// ---------------------------------------------------------------------------
// An element whose chain is broken is named, and the others still arrive.

std::uint32_t le32(const bytes& b, std::size_t at) { return u32_at(b, at); }
void put_le32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Makes the first sector of the named stream (in regular sectors) point at
// itself in the FAT: a loop, which no reader may follow.
void break_chain(bytes& doc, const std::u16string& name) {
  const std::size_t sector = 512;
  auto offset = [&](std::uint32_t id) { return (static_cast<std::size_t>(id) + 1) * sector; };
  const std::uint32_t dir_first = le32(doc, 0x30);
  const std::uint32_t fat_first = le32(doc, 0x4C);
  // The directory of these small documents fits its first sector.
  for (std::size_t e = 0; e < sector / 128; ++e) {
    const std::size_t at = offset(dir_first) + e * 128;
    std::u16string entry_name;
    for (std::size_t k = 0; k < 32 && doc[at + 2 * k] | doc[at + 2 * k + 1]; ++k) {
      entry_name.push_back(static_cast<char16_t>(doc[at + 2 * k] | (doc[at + 2 * k + 1] << 8)));
    }
    if (entry_name != name) continue;
    const std::uint32_t start = le32(doc, at + 0x74);
    put_le32(doc, offset(fat_first) + 4 * start, start);
    return;
  }
  ADD_FAILURE() << "no such entry";
}

TEST_F(replacement, element_with_broken_chain_is_named_and_the_others_arrive) {
  const bytes alpha(6000, 'a'), broken(7000, 'b'), gamma(8000, 'g');
  write_book("in.xls", small_book(),
             {{u"Alpha", false, alpha, {}}, {u"Broken", false, broken, {}},
              {u"Gamma", false, gamma, {}}});
  bytes doc = file_bytes(dir_ / "in.xls");
  break_chain(doc, u"Broken");
  put_file(dir_ / "in.xls", std::string(doc.begin(), doc.end()));
  EXPECT_EQ(run_child(dir_, {"in.xls"}).out, "transfer error: Broken\n" + small_report);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c));
  EXPECT_EQ(c.count(u"Broken"), 0u);
  EXPECT_EQ(c.at(u"Alpha"), alpha);
  EXPECT_EQ(c.at(u"Gamma"), gamma);
}

// ---------------------------------------------------------------------------
// Standard descriptors and pipes.

TEST_F(replacement, closed_standard_descriptors_never_hold_the_output) {
  write_book("in.xls", small_book());
  child_options o;
  o.close_standard = true;
  const ending e = run_child(dir_, {"in.xls"}, o);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c)) << "the output is no document";
  EXPECT_EQ(c.at(u"Workbook"), cat({bof(), rec_n(0x0041, 2), eof()}));
}

TEST_F(replacement, closed_pipe_changes_neither_status_nor_output) {
  write_book("in.xls", big_book(1000));
  child_options o;
  o.stdout_to_closed_pipe = true;
  const ending e = run_child(dir_, {"in.xls"}, o);
  EXPECT_TRUE(e.exited) << "ended by signal " << e.status;
  EXPECT_EQ(e.status, 0);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c));
  EXPECT_EQ(c.at(u"Workbook").size(), big_book(1000).size() - e1.size());
}

}  // namespace
}  // namespace rcdrop::test
