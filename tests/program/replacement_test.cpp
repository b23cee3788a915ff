// How the built tool replaces its output and treats files that are not what
// they seem: a run that does not finish leaves the previous output whole and no
// file of its own (under a file-size limit, or with its temporary names taken
// in advance, too; signals at chosen steps are in posix_seam_test.cpp); the
// output takes the input's permissions; a list file or input that is no
// regular file is missing, and one that would block, or a device, never holds
// the run or is opened; a sparse input costs no more than its tables; an
// element that cannot be handed over is named; closed standard descriptors and
// a closed pipe change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kit/biff_records.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/scratch_dir.h"
#include "kit/without_proc.h"
#include "run/rcdrop_main.h"
#include "storage/cfb_format.h"

namespace rcdrop::test {
namespace {

namespace cfb = storage::cfb;

const std::string output_name = run::output_file_name;
const std::string list_name = run::target_list_name;

struct child_options {
  mode_t umask = 022;
  bool close_standard = false;         // descriptors 0, 1 and 2 closed at start
  bool stdout_to_closed_pipe = false;  // nobody reads standard output
  // Run without /proc (in a mount namespace of its own, with an empty /proc),
  // so that the output cannot be an unnamed file linked in through
  // /proc/self/fd and is written under a temporary name instead.
  bool without_proc = false;
  // RLIMIT_FSIZE for the run, in bytes (0: none).
  rlim_t file_size_limit = 0;
  // Files made in dir before the run at the names .rcdrop-PID-0.tmp and up,
  // PID being the run's process id.
  int names_taken = 0;
};

// Whether the tool runs without /proc here: it needs a namespace, and a
// sanitizer build's runtime needs /proc (it reads its options and checks for
// leaks there), so those cases are skipped in such a build.
bool tool_runs_without_proc() {
  static const bool runs = passes_without_proc([] {
    const std::string command = "'" + env_or("RCDROP_BIN", RCDROP_BIN_DEFAULT) + "' 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return 1;
    std::string out;
    char chunk[256];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    return pclose(p) == 0 && out == "rcdrop input_file\n" ? 0 : 1;
  });
  return runs;
}

// Starts the tool in dir; its standard output goes to dir/../NAME.stdout.
pid_t spawn(const fs::path& dir, const std::vector<std::string>& args, const child_options& o) {
  std::vector<std::string> command{env_or("RCDROP_BIN", RCDROP_BIN_DEFAULT)};
  command.insert(command.end(), args.begin(), args.end());
  const fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
  int pipe_ends[2] = {-1, -1};
  if (o.stdout_to_closed_pipe && pipe(pipe_ends) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (o.without_proc && !hide_proc()) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    umask(o.umask);
    if (o.stdout_to_closed_pipe) {
      close(pipe_ends[0]);
      dup2(pipe_ends[1], 1);
      close(pipe_ends[1]);
    } else if (!freopen(out_path.c_str(), "wb", stdout)) {
      _exit(126);
    }
    if (o.file_size_limit != 0) {
      const struct rlimit limit = {o.file_size_limit, o.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    for (int i = 0; i < o.names_taken; ++i) {
      const std::string name =
          ".rcdrop-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".tmp";
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) _exit(126);
      close(fd);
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
  int status = -1;  // exit status, or the signal that ended it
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
  const bytes o = read_file(out_path);
  e.out.assign(o.begin(), o.end());
  std::error_code ec;
  fs::remove(out_path, ec);
  return e;
}

ending run_child(const fs::path& dir, const std::vector<std::string>& args,
                 const child_options& o = {}) {
  return wait_for(spawn(dir, args, o), dir, std::chrono::seconds(60));
}

const std::string small_report = small_book_report;

class replacement : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_ / run::target_list_name, "E1\n"); }
  void write_book(const std::string& name, const bytes& workbook,
                  const std::vector<element>& others = {}) {
    ASSERT_TRUE(write_document((dir_ / name).string(), &workbook, others));
  }
  mode_t mode_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(lstat((dir_ / name).c_str(), &st), 0);
    return st.st_mode & 0777;
  }
  scratch_dir scratch_;
  const fs::path dir_ = scratch_.path();
};

// ---------------------------------------------------------------------------
// A run that cannot write its whole output leaves the previous one whole.

class limited : public replacement, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    replacement::SetUp();
    if (GetParam() && !tool_runs_without_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  }
};

std::string path_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "named_temporary" : "unnamed";
}

// A file-size limit below the output's size: the write past it fails as on a
// full disk, and the run reports it instead of being ended by SIGXFSZ.
TEST_P(limited, file_size_limit_is_a_full_medium) {
  write_book("small.xls", small_book());
  ASSERT_EQ(run_child(dir_, {"small.xls"}).out, small_report);
  const bytes previous = read_file(dir_ / output_name);
  write_book("big.xls", big_book(125));  // 1 MB
  const std::vector<std::string> before = names_in(dir_);
  child_options o;
  o.without_proc = GetParam();
  o.file_size_limit = 256 * 1024;
  const ending e = run_child(dir_, {"big.xls"}, o);
  ASSERT_TRUE(e.exited) << "ended by signal " << e.status;
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out.rfind("read biff error.\nrecord:\n", 0), 0u) << e.out;
  EXPECT_EQ(read_file(dir_ / output_name), previous) << "the previous output was touched";
  EXPECT_EQ(names_in(dir_), before) << "a file was left behind";
}

// Every name the previous scheme would try first, made in advance by someone
// who knows the run's process id.
TEST_P(limited, temporary_names_taken_in_advance_do_not_stop_a_run) {
  write_book("in.xls", small_book());
  const std::vector<std::string> before = names_in(dir_);
  child_options o;
  o.without_proc = GetParam();
  o.names_taken = 100;
  EXPECT_EQ(run_child(dir_, {"in.xls"}, o).out, small_report);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c));
  EXPECT_EQ(c.at("Workbook"), cat({bof(), rec_n(0x0041, 2), eof()}));
  std::vector<std::string> taken;
  for (const std::string& name : names_in(dir_)) {
    if (name.rfind(".rcdrop-", 0) != 0) continue;
    taken.push_back(name);
    EXPECT_EQ(fs::file_size(dir_ / name), 0u) << name << " was written";
  }
  EXPECT_EQ(taken.size(), 100u) << "a name taken in advance was removed, or one was left";
  std::vector<std::string> others = names_in(dir_);
  others.erase(std::remove_if(others.begin(), others.end(),
                              [](const std::string& n) { return n.rfind(".rcdrop-", 0) == 0; }),
               others.end());
  std::vector<std::string> expected = before;
  expected.push_back(output_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(others, expected);
}

INSTANTIATE_TEST_SUITE_P(output, limited, ::testing::Values(false, true), path_name);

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
  if (c.without_proc && !tool_runs_without_proc())
    GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", small_book());
  ASSERT_EQ(chmod((dir_ / "in.xls").c_str(), c.input), 0);
  if (c.existing != 0) {
    write_file(dir_ / output_name, "previous");
    ASSERT_EQ(chmod((dir_ / output_name).c_str(), c.existing), 0);
  }
  child_options o;
  o.umask = c.umask;
  o.without_proc = c.without_proc;
  EXPECT_EQ(run_child(dir_, {"in.xls"}, o).out, small_report);
  EXPECT_EQ(mode_of(output_name), c.expected);
  const std::vector<std::string> left = names_in(dir_);
  EXPECT_EQ(left, (std::vector<std::string>{"in.xls", list_name, output_name}));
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

INSTANTIATE_TEST_SUITE_P(modes, permissions, ::testing::ValuesIn(mode_cases), case_name{});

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
  const fs::path list = dir_ / list_name;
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

INSTANTIATE_TEST_SUITE_P(lists, odd_list_file, ::testing::ValuesIn(list_cases), case_name{});

// The list file or the input as a regular file that would make an open or a
// read wait: the run goes on at once, as with a file it cannot read. A file
// under a write lease held by this process blocks an open until the lease is
// given up; the kernel's log, /proc/kmsg, blocks a read while it is empty
// (only root may read it; the test empties it first, so this takes messages
// from anyone else reading it).
enum class blocking_kind { leased, kernel_log };

struct blocking_case {
  const char* name;
  blocking_kind kind;
  bool is_list;  // otherwise the input
};

void PrintTo(const blocking_case& c, std::ostream* os) { *os << c.name; }

class blocking_file : public replacement, public ::testing::WithParamInterface<blocking_case> {
 protected:
  void TearDown() override {
    if (lease_ >= 0) close(lease_);
    if (sigio_ignored_) signal(SIGIO, previous_sigio_);
    if (log_records_ >= 0) close(log_records_);
    replacement::TearDown();
  }
  // Empties the kernel's log, and starts to watch for messages that reach it
  // from now on; false where it cannot be read.
  bool empty_kernel_log() {
    struct stat st;
    if (stat("/proc/kmsg", &st) != 0 || !S_ISREG(st.st_mode)) return false;
    log_records_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (log_records_ < 0 || lseek(log_records_, 0, SEEK_END) < 0) return false;
    const int fd = open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
    const bool empty = errno == EAGAIN;
    close(fd);
    return empty;
  }
  // Whether a message reached the kernel's log since it was emptied.
  bool log_had_a_message() {
    char record[8192];
    return read(log_records_, record, sizeof record) > 0 || errno != EAGAIN;
  }
  int lease_ = -1;
  bool sigio_ignored_ = false;
  void (*previous_sigio_)(int) = SIG_DFL;
  int log_records_ = -1;
};

TEST_P(blocking_file, never_holds_the_run) {
  const blocking_case& c = GetParam();
  write_book("in.xls", small_book());
  const fs::path target = dir_ / (c.is_list ? list_name : "in.xls");
  if (c.kind == blocking_kind::leased) {
    // The lease's holder is told of each open by SIGIO, whose default ends it.
    previous_sigio_ = signal(SIGIO, SIG_IGN);
    sigio_ignored_ = true;
    lease_ = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lease_, 0);
    if (fcntl(lease_, F_SETLEASE, F_WRLCK) != 0) GTEST_SKIP() << "no leases here";
  } else {
    fs::remove(target);
    fs::create_symlink("/proc/kmsg", target);
    if (!empty_kernel_log()) GTEST_SKIP() << "the kernel's log cannot be read here";
  }
  const ending e = wait_for(spawn(dir_, {"in.xls"}, {}), dir_, std::chrono::seconds(20));
  ASSERT_FALSE(e.timed_out) << "the run waited on the file";
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  // A message that reached the log meanwhile may have been read, as any
  // file's bytes would be; otherwise nothing was there to read.
  const bool read_a_message =
      c.kind == blocking_kind::kernel_log && log_had_a_message() &&
      (c.is_list ? e.out.rfind("record:\n", 0) == 0 : e.out == "open error: in.xls\n");
  if (!read_a_message) {
    EXPECT_EQ(e.out, c.is_list ? "ini file not found.\n" : "not found: in.xls\n");
  }
  EXPECT_EQ(names_in(dir_), read_a_message && c.is_list
                                ? (std::vector<std::string>{"in.xls", list_name, output_name})
                                : (std::vector<std::string>{"in.xls", list_name}));
}

const blocking_case blocking_cases[] = {
    {"leased_list_file", blocking_kind::leased, true},
    {"leased_input", blocking_kind::leased, false},
    {"kernel_log_as_list_file", blocking_kind::kernel_log, true},
    {"kernel_log_as_input", blocking_kind::kernel_log, false},
};

INSTANTIATE_TEST_SUITE_P(files, blocking_file, ::testing::ValuesIn(blocking_cases), case_name{});

// A link to a terminal, as the list file or the input, is refused without
// being opened: opening a terminal has effects of its own (it would become
// the controlling terminal of a session leader).
class terminal_link : public replacement, public ::testing::WithParamInterface<bool> {};

TEST_P(terminal_link, is_never_opened) {
  const bool is_list = GetParam();
  write_book("in.xls", small_book());
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, terminal.c_str(), IN_OPEN), 0);
  const fs::path link = dir_ / (is_list ? list_name : "in.xls");
  fs::remove(link);
  fs::create_symlink(terminal, link);
  const ending e = run_child(dir_, {"in.xls"});
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.out, is_list ? "ini file not found.\n" : "not found: in.xls\n");
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the terminal was opened";
  close(watch);
  close(master);
}

INSTANTIATE_TEST_SUITE_P(devices, terminal_link, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "list_file" : "input"; });

// A long list file is still read, as far as a list can reach.
TEST_F(replacement, list_file_of_megabytes_still_works) {
  write_book("in.xls", small_book());
  std::string list;
  for (int i = 0; i < 400000; ++i) list += "zz remark\n";
  list += "E1\n";
  write_file(dir_ / list_name, list);
  EXPECT_EQ(run_child(dir_, {"in.xls"}).out, small_report);
}

// ---------------------------------------------------------------------------
// A sparse input: the file is 4 GiB long, its document a few kilobytes.

TEST_F(replacement, sparse_input_reads_as_its_document) {
  write_book("in.xls", small_book());
  const bytes original = read_file(dir_ / "in.xls");
  ASSERT_EQ(truncate((dir_ / "in.xls").c_str(), 4ll << 30), 0);
  EXPECT_EQ(run_child(dir_, {"in.xls"}).out, small_report);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c));
  EXPECT_EQ(c.at("Workbook"), cat({bof(), rec_n(0x0041, 2), eof()}));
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
  const std::uint32_t dir_first = le32(doc, cfb::hdr::first_dir_sector);
  const std::uint32_t fat_first = le32(doc, cfb::hdr::difat);  // the first FAT sector
  // The directory of these small documents fits its first sector.
  for (std::size_t e = 0; e < sector / 128; ++e) {
    const std::size_t at = offset(dir_first) + e * 128;
    std::u16string entry_name;
    for (std::size_t k = 0; k < 32 && doc[at + 2 * k] | doc[at + 2 * k + 1]; ++k) {
      entry_name.push_back(static_cast<char16_t>(doc[at + 2 * k] | (doc[at + 2 * k + 1] << 8)));
    }
    if (entry_name != name) continue;
    const std::uint32_t start = le32(doc, at + cfb::dir::start_sector);
    put_le32(doc, offset(fat_first) + 4 * start, start);
    return;
  }
  ADD_FAILURE() << "no such entry";
}

TEST_F(replacement, element_with_broken_chain_is_named_and_the_others_arrive) {
  const bytes alpha(6000, 'a'), broken(7000, 'b'), gamma(8000, 'g');
  write_book(
      "in.xls", small_book(),
      {{u"Alpha", false, alpha, {}}, {u"Broken", false, broken, {}}, {u"Gamma", false, gamma, {}}});
  bytes doc = read_file(dir_ / "in.xls");
  break_chain(doc, u"Broken");
  write_file(dir_ / "in.xls", std::string(doc.begin(), doc.end()));
  EXPECT_EQ(run_child(dir_, {"in.xls"}).out, "transfer error: Broken\n" + small_report);
  document_contents c;
  ASSERT_TRUE(read_document((dir_ / output_name).string(), c));
  EXPECT_EQ(c.count("Broken"), 0u);
  EXPECT_EQ(c.at("Alpha"), alpha);
  EXPECT_EQ(c.at("Gamma"), gamma);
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
  EXPECT_EQ(c.at("Workbook"), cat({bof(), rec_n(0x0041, 2), eof()}));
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
  EXPECT_EQ(c.at("Workbook").size(), big_book(1000).size() - e1.size());
}

}  // namespace
}  // namespace rcdrop::test
