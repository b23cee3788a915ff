// The POSIX file seam at chosen points of a run. Each run is a child of this
// test binary running the tool in-process over the real file system, held at
// a known step: through a forwarding env (after the output is created, at a
// write, before the commit), or, for the steps inside the seam itself, by
// tracing its system calls (the temporary made, linked, renamed; the list
// file's type checked; every read). What happens there is chosen, never
// timed: a signal arrives, the input is moved to the output's name, a file is
// swapped, a read's descriptor is looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/biff_records.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "kit/without_proc.h"
#include "run/platform.h"
#include "run/rcdrop_main.h"

namespace rcdrop::test {

using namespace rcdrop::run;
namespace {

namespace fs = std::filesystem;

const std::string output_name = run::output_file_name;
const std::string list_name = run::target_list_name;

std::string file_text(const fs::path& p) { return text_of(read_file(p.string())); }

bool is_temporary_name(const std::string& name) {
  return name.rfind(".rcdrop-", 0) == 0 && name.size() > 4 &&
         name.compare(name.size() - 4, 4, ".tmp") == 0;
}

const std::string small_report = small_book_report;

// Some 1 MB: the output is written in several calls.
bytes big_book() { return rcdrop::test::big_book(125); }
bytes big_book_cleaned() { return rcdrop::test::big_book_cleaned(125); }

// ---------------------------------------------------------------------------
// Children of this binary.

struct child_setup {
  bool without_proc = false;
  bool traced = false;       // stops at once, to be traced from its first step
  bool new_session = false;  // a session leader with no controlling terminal
};

// Exit statuses of a child that could not be set up as asked (besides the
// kit's no_namespace).
constexpr int no_trace = 123;

pid_t start_child(const fs::path& dir, const child_setup& setup, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const struct rlimit no_core = {0, 0};  // SIGQUIT would leave a core file
  ::setrlimit(RLIMIT_CORE, &no_core);
  if (setup.new_session && ::setsid() < 0) ::_exit(120);
  if (setup.without_proc && !hide_proc()) ::_exit(no_namespace);
  if (::chdir(dir.c_str()) != 0) ::_exit(122);
  if (setup.traced) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(no_trace);
    ::raise(SIGSTOP);
  }
  ::_exit(body());
}

// The tool on "in.xls" in the current directory, its text to report.
int run_tool_here(files::file_env& env, const std::string& report) {
  prepare_process();
  std::FILE* out = std::fopen(report.c_str(), "wb");
  if (!out) return 124;
  const char* argv[] = {"rcdrop", "in.xls", nullptr};
  rcdrop_main(2, argv, env, out);
  std::fclose(out);
  return 0;
}

// ---------------------------------------------------------------------------
// The platform's file system, running an action once at the chosen step:
// just after the output is created, at a write, just before the commit.

enum class step { after_create, at_write, before_commit };

struct stepped_env {
  stepped_env(step where, std::size_t nth_write, std::function<void()> action) {
    switch (where) {
      case step::after_create:
        env.at_call(fault_op::create, 0, std::move(action), true);
        break;
      case step::at_write:
        env.at_call(fault_op::write, nth_write, std::move(action));
        break;
      case step::before_commit:
        env.at_call(fault_op::commit, 0, std::move(action));
        break;
    }
  }
  fault_env env{files::default_env()};
};

class seam : public ::testing::Test {
 protected:
  void SetUp() override {
    report_ = dir_.string() + ".out";
    write_file(dir_ / run::target_list_name, "E1\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(report_, ec);
  }
  // Written by a child: this process never creates a file through the seam,
  // so each run's child starts with the signal dispositions the tool has.
  void write_book(const std::string& name, const bytes& workbook) {
    const std::string path = (dir_ / name).string();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(write_document(path, &workbook) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cannot write " << path;
  }
  scratch_dir scratch_;
  const fs::path dir_ = scratch_.path();
  std::string report_;
};

// ---------------------------------------------------------------------------
// A signal while the run is held at a step: the previous output stays, and
// no file is left but, after SIGKILL, a named temporary.

struct held_case {
  std::string name;
  int signal_number;
  bool without_proc;
  step where;
};

void PrintTo(const held_case& c, std::ostream* os) { *os << c.name; }

// Runs the tool on "in.xls" in a child held at the step, where the signal is
// sent to it (ignored by the child from its start when asked); the child
// then goes on, if it still can. Returns its wait status.
int signalled_run(const fs::path& dir, const std::string& report, bool without_proc, step where,
                  int signal_number, bool ignored, bool& reached) {
  int ready[2], go[2];
  if (::pipe(ready) != 0) return -1;
  if (::pipe(go) != 0) return -1;
  const pid_t pid = start_child(dir, {without_proc, false, false}, [&] {
    ::close(ready[0]);
    ::close(go[1]);
    if (ignored) ::signal(signal_number, SIG_IGN);
    // Tells the parent, then waits for a signal (or for the parent to let go).
    stepped_env stepped(where, 3, [&] {
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(125);
      while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
    });
    return run_tool_here(stepped.env, report);
  });
  ::close(ready[1]);
  ::close(go[0]);
  char byte = 0;
  ssize_t got = 0;
  while (pid > 0 && (got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  reached = got == 1;
  if (reached) ::kill(pid, signal_number);
  ::close(go[1]);  // a child the signal did not end runs on to its end
  int status = -1;
  if (pid > 0 && ::waitpid(pid, &status, 0) != pid) status = -1;
  return status;
}

class held_run : public seam, public ::testing::WithParamInterface<held_case> {};

TEST_P(held_run, previous_output_survives) {
  const held_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", big_book());
  const std::string previous = "the previous output";
  write_file(dir_ / output_name, previous);
  const std::vector<std::string> before = names_in(dir_);

  bool reached = false;
  const int status =
      signalled_run(dir_, report_, c.without_proc, c.where, c.signal_number, false, reached);
  ASSERT_TRUE(reached) << "the run never reached the step (exit status "
                       << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the signal did not end the run";
  EXPECT_EQ(WTERMSIG(status), c.signal_number);
  EXPECT_EQ(file_text(dir_ / output_name), previous) << "the previous output was touched";

  std::vector<std::string> left = names_in(dir_);
  if (c.signal_number == SIGKILL && c.without_proc) {
    // Nothing can remove a named temporary after SIGKILL; it is all there is.
    const auto temporary = std::find_if(left.begin(), left.end(), is_temporary_name);
    ASSERT_NE(temporary, left.end()) << "the named temporary was never made";
    left.erase(temporary);
  }
  EXPECT_EQ(left, before) << "a file was left behind";
}

std::vector<held_case> held_cases() {
  struct signal_name {
    const char* name;
    int number;
  };
  const signal_name signals[] = {{"sigint", SIGINT},
                                 {"sigterm", SIGTERM},
                                 {"sighup", SIGHUP},
                                 {"sigquit", SIGQUIT},
                                 {"sigkill", SIGKILL}};
  struct step_name {
    const char* name;
    step where;
  };
  const step_name steps[] = {{"after_create", step::after_create},
                             {"at_fourth_write", step::at_write},
                             {"before_commit", step::before_commit}};
  std::vector<held_case> cases;
  for (const signal_name& s : signals) {
    for (const bool without_proc : {false, true}) {
      for (const step_name& w : steps) {
        cases.push_back({std::string(s.name) + (without_proc ? "_named_" : "_unnamed_") + w.name,
                         s.number, without_proc, w.where});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(signals, held_run, ::testing::ValuesIn(held_cases()), case_name{});

// A stop signal the process was started to ignore stays ignored: the run
// goes on to its end and puts its output in place.
struct ignored_case {
  const char* name;
  int signal_number;
  bool without_proc;
};

void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

class ignored_signal : public seam, public ::testing::WithParamInterface<ignored_case> {};

TEST_P(ignored_signal, lets_the_run_finish) {
  const ignored_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", big_book());
  write_file(dir_ / output_name, "the previous output");
  bool reached = false;
  const int status = signalled_run(dir_, report_, c.without_proc, step::before_commit,
                                   c.signal_number, true, reached);
  ASSERT_TRUE(reached) << "the run never reached the step";
  ASSERT_TRUE(WIFEXITED(status)) << "the ignored signal ended the run";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const document_tree tree = read_tree((dir_ / output_name).string());
  ASSERT_TRUE(tree.whole());
  EXPECT_EQ(tree.contents().at("Workbook"), big_book_cleaned());
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"in.xls", list_name, output_name}));
}

const ignored_case ignored_cases[] = {
    {"sighup_named", SIGHUP, true},
    {"sigint_unnamed", SIGINT, false},
    {"sigquit_named", SIGQUIT, true},
};

INSTANTIATE_TEST_SUITE_P(signals, ignored_signal, ::testing::ValuesIn(ignored_cases), case_name{});

// ---------------------------------------------------------------------------
// The input moved to the output's name during the run: the commit must not
// replace it.

class moved_input : public seam, public ::testing::WithParamInterface<bool> {};

TEST_P(moved_input, is_never_replaced) {
  const bool without_proc = GetParam();
  if (without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", small_book());
  write_file(dir_ / output_name, "the previous output");
  const bytes input = read_file(dir_ / "in.xls");
  const pid_t pid = start_child(dir_, {without_proc, false, false}, [&] {
    bool moved = false;
    stepped_env stepped(step::before_commit, 0,
                        [&] { moved = ::rename("in.xls", output_name.c_str()) == 0; });
    const int result = run_tool_here(stepped.env, report_);
    return moved ? result : 126;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the input was not moved before the commit";
  EXPECT_EQ(read_file(dir_ / output_name), input) << "the input was replaced";
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{list_name, output_name}));
  // The copy itself was whole; only putting it in place was refused.
  EXPECT_EQ(file_text(report_), "read biff error.\n" + small_report);
}

INSTANTIATE_TEST_SUITE_P(commit, moved_input, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "named" : "unnamed"; });

// ---------------------------------------------------------------------------
// Tracing the seam's own system calls.

struct syscall_stop {
  bool entering = false;
  long nr = -1;
  std::uint64_t args[6] = {};
  std::int64_t result = 0;
  bool is_error = false;
};

// The child's bytes at address, up to a NUL.
std::string peek_string(pid_t pid, std::uint64_t address) {
  std::string s;
  while (s.size() < 4096) {
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, pid, address + s.size(), nullptr);
    if (errno != 0) break;
    char part[sizeof word];
    std::memcpy(part, &word, sizeof word);
    for (char ch : part) {
      if (ch == '\0') return s;
      s += ch;
    }
  }
  return s;
}

// Follows a child started with `traced` through every system call until it
// ends, handing each entry and exit to on_stop and passing its signals on.
// Returns the wait status of its end, or -1 when it cannot be traced.
int trace_child(pid_t pid, const std::function<void(const syscall_stop&)>& on_stop) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (!WIFSTOPPED(status)) return status;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  syscall_stop stop;
  long deliver = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return -1;
    deliver = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return status;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      stop.entering = true;
      stop.nr = static_cast<long>(info.entry.nr);
      std::copy(std::begin(info.entry.args), std::end(info.entry.args), stop.args);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      stop.entering = false;
      stop.result = info.exit.rval;
      stop.is_error = info.exit.is_error != 0;
    } else {
      continue;
    }
    on_stop(stop);
  }
}

// The seam's steps, as system calls that succeeded.
enum class traced_step {
  temporary_made,    // the O_EXCL open of a named temporary
  temporary_linked,  // the unnamed file's link to its temporary name
  renamed,           // the temporary renamed over the output
  list_checked,      // the list file's type looked at, before it is opened
};

bool is_step(pid_t pid, const syscall_stop& s, traced_step which) {
  if (s.entering || s.is_error) return false;
  struct call {
    long nr;
    int path;   // argument holding the path that matters
    int flags;  // argument holding the open flags, or -1
  };
  std::vector<call> calls;
  switch (which) {
    case traced_step::temporary_made:
    case traced_step::list_checked:
      calls.push_back({SYS_openat, 1, 2});
#ifdef SYS_open
      calls.push_back({SYS_open, 0, 1});
#endif
      break;
    case traced_step::temporary_linked:
      calls.push_back({SYS_linkat, 3, -1});
      break;
    case traced_step::renamed:
#ifdef SYS_rename
      calls.push_back({SYS_rename, 0, -1});
#endif
#ifdef SYS_renameat
      calls.push_back({SYS_renameat, 1, -1});
#endif
#ifdef SYS_renameat2
      calls.push_back({SYS_renameat2, 1, -1});
#endif
      break;
  }
  for (const call& c : calls) {
    if (s.nr != c.nr) continue;
    const std::string path = peek_string(pid, s.args[c.path]);
    const std::uint64_t flags = c.flags >= 0 ? s.args[c.flags] : 0;
    if (which == traced_step::list_checked) return path == list_name && (flags & O_PATH);
    const std::string name = fs::path(path).filename().string();
    if (!is_temporary_name(name)) return false;
    return which != traced_step::temporary_made || (flags & O_EXCL);
  }
  return false;
}

// Runs the tool in a traced child, calling at once when it has made the
// chosen step (the first time). False when the child cannot be traced here.
bool trace_run(const fs::path& dir, const child_setup& setup, const std::string& report,
               traced_step which, const std::function<void(pid_t)>& at_step, bool& reached,
               int& status, const std::function<int()>& after_run = nullptr) {
  child_setup traced = setup;
  traced.traced = true;
  const pid_t pid = start_child(dir, traced, [&] {
    const int result = run_tool_here(files::default_env(), report);
    return result == 0 && after_run ? after_run() : result;
  });
  if (pid <= 0) return false;
  reached = false;
  status = trace_child(pid, [&](const syscall_stop& s) {
    if (reached || !is_step(pid, s, which)) return;
    reached = true;
    at_step(pid);
  });
  return status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == no_trace);
}

// A signal that comes just as a step inside the seam is done: held back
// until the seam has noted (or forgotten) the name, so nothing is left.
struct traced_signal_case {
  const char* name;
  int signal_number;
  bool without_proc;
  traced_step where;
};

void PrintTo(const traced_signal_case& c, std::ostream* os) { *os << c.name; }

class traced_run : public seam, public ::testing::WithParamInterface<traced_signal_case> {};

TEST_P(traced_run, leaves_nothing_behind) {
  const traced_signal_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", big_book());
  const std::string previous = "the previous output";
  write_file(dir_ / output_name, previous);
  const std::vector<std::string> before = names_in(dir_);
  bool reached = false;
  int status = 0;
  const bool traced = trace_run(
      dir_, {c.without_proc, false, false}, report_, c.where,
      [&](pid_t pid) { ::kill(pid, c.signal_number); }, reached, status);
  if (!traced) GTEST_SKIP() << "the run cannot be traced here";
  ASSERT_TRUE(reached) << "the run never made the step";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the signal did not end the run";
  EXPECT_EQ(WTERMSIG(status), c.signal_number);
  // An unnamed file's temporary name and its rename are one step for a stop
  // signal, which comes only once the new document is the output.
  if (c.where == traced_step::renamed || c.where == traced_step::temporary_linked) {
    // Once renamed, the new document is the output, whole.
    const document_tree tree = read_tree((dir_ / output_name).string());
    ASSERT_TRUE(tree.whole());
    EXPECT_EQ(tree.contents().at("Workbook"), big_book_cleaned());
  } else {
    EXPECT_EQ(file_text(dir_ / output_name), previous) << "the previous output was touched";
  }
  EXPECT_EQ(names_in(dir_), before) << "a file was left behind";
}

const traced_signal_case traced_signal_cases[] = {
    {"sigint_named_made", SIGINT, true, traced_step::temporary_made},
    {"sigterm_named_made", SIGTERM, true, traced_step::temporary_made},
    {"sighup_named_made", SIGHUP, true, traced_step::temporary_made},
    {"sigquit_named_made", SIGQUIT, true, traced_step::temporary_made},
    {"sigint_unnamed_linked", SIGINT, false, traced_step::temporary_linked},
    {"sigquit_unnamed_linked", SIGQUIT, false, traced_step::temporary_linked},
    {"sigterm_named_renamed", SIGTERM, true, traced_step::renamed},
    {"sighup_unnamed_renamed", SIGHUP, false, traced_step::renamed},
};

INSTANTIATE_TEST_SUITE_P(signals, traced_run, ::testing::ValuesIn(traced_signal_cases),
                         case_name{});

// ---------------------------------------------------------------------------
// No read of the list file or the input can wait: each is made on a
// descriptor that is still non-blocking (a file that would block then fails
// to read instead of holding the run).

// The open flags of the child's descriptor fd, from its fdinfo; -1 if unknown.
long open_flags(pid_t pid, std::uint64_t fd) {
  const std::string info =
      file_text("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  const std::size_t at = info.find("flags:");
  if (at == std::string::npos) return -1;
  return std::strtol(info.c_str() + at + 6, nullptr, 8);
}

class traced_reads : public seam, public ::testing::WithParamInterface<bool> {};

TEST_P(traced_reads, never_block) {
  const bool without_proc = GetParam();
  if (without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", small_book());
  const std::string list = (dir_ / list_name).string();
  const std::string input = (dir_ / "in.xls").string();
  std::size_t list_reads = 0, input_reads = 0, blocking_reads = 0;
  child_setup setup;
  setup.without_proc = without_proc;
  setup.traced = true;
  const pid_t pid =
      start_child(dir_, setup, [&] { return run_tool_here(files::default_env(), report_); });
  ASSERT_GT(pid, 0);
  const int status = trace_child(pid, [&](const syscall_stop& s) {
    if (!s.entering) return;
    const bool is_read =
        s.nr == SYS_read || s.nr == SYS_pread64 || s.nr == SYS_readv || s.nr == SYS_preadv;
    if (!is_read) return;
    std::error_code ec;
    const std::string target =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(s.args[0]), ec)
            .string();
    if (ec || (target != list && target != input)) return;
    ++(target == list ? list_reads : input_reads);
    const long flags = open_flags(pid, s.args[0]);
    if (flags < 0 || !(flags & O_NONBLOCK)) ++blocking_reads;
  });
  if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == no_trace)) {
    GTEST_SKIP() << "the run cannot be traced here";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(file_text(report_), small_report);
  EXPECT_GT(list_reads, 0u);
  EXPECT_GT(input_reads, 0u);
  EXPECT_EQ(blocking_reads, 0u) << "of " << list_reads + input_reads << " reads";
}

INSTANTIATE_TEST_SUITE_P(opening, traced_reads, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "without_proc" : "with_proc";
                         });

// ---------------------------------------------------------------------------
// The list file swapped for another file just after its type was checked:
// what is read is the file that was checked, or nothing. A terminal swapped
// in is never made the controlling one, and with /proc never even opened.

struct swap_case {
  const char* name;
  bool without_proc;
  bool to_terminal;  // a link to a pty; otherwise another list file
  const char* expected;
};

void PrintTo(const swap_case& c, std::ostream* os) { *os << c.name; }

class swapped_list : public seam, public ::testing::WithParamInterface<swap_case> {};

// The child's exit status when it has a controlling terminal after the run.
constexpr int took_a_terminal = 3;

TEST_P(swapped_list, reads_only_the_checked_file) {
  const swap_case& c = GetParam();
  if (c.without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  write_book("in.xls", small_book());
  write_file(dir_ / "other.ini", "41\n");

  int master = -1, watch = -1;
  std::string terminal;
  if (c.to_terminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    terminal = ::ptsname(master);
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, terminal.c_str(), IN_OPEN), 0);
    fs::create_symlink(terminal, dir_ / "terminal.link");
  }
  const fs::path swapped_in = dir_ / (c.to_terminal ? "terminal.link" : "other.ini");
  bool reached = false;
  int status = 0;
  const bool traced = trace_run(
      dir_, {c.without_proc, false, true}, report_, traced_step::list_checked,
      [&](pid_t) { fs::rename(swapped_in, dir_ / list_name); }, reached, status,
      [] {
        const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        return tty >= 0 ? took_a_terminal : 0;
      });
  if (!traced) GTEST_SKIP() << "the run cannot be traced here";
  ASSERT_TRUE(reached) << "the list file's type was not checked before it was opened";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), took_a_terminal) << "the terminal became the controlling one";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(file_text(report_), c.expected);
  if (c.to_terminal) {
    if (!c.without_proc) {
      char events[4096];
      EXPECT_LT(::read(watch, events, sizeof events), 0) << "the terminal was opened";
    }
    ::close(watch);
    ::close(master);
  }
}

const swap_case swap_cases[] = {
    {"other_file", false, false, small_report.c_str()},
    {"other_file_without_proc", true, false, "ini file not found.\n"},
    {"terminal", false, true, small_report.c_str()},
    {"terminal_without_proc", true, true, "ini file not found.\n"},
};

INSTANTIATE_TEST_SUITE_P(opening, swapped_list, ::testing::ValuesIn(swap_cases), case_name{});

// ---------------------------------------------------------------------------
// Temporary names: the seam's own, made in a child with and without /proc
// (an unnamed file is named by one before its rename, a named file has one
// from its start).

// Writes "out.xls" through the seam; 0 when it was put in place.
int write_output_here() {
  std::unique_ptr<files::writable_file> file;
  if (failed(files::default_env().create_writable("out.xls", 0666, file))) return 1;
  std::size_t written = 0;
  if (failed(file->write_at(0, "data", 4, written)) || written != 4) return 2;
  return failed(file->commit()) ? 3 : 0;
}

int child_status(const fs::path& dir, bool without_proc, const std::function<int()>& body) {
  const pid_t pid = start_child(dir, {without_proc, false, false}, body);
  int status = -1;
  if (pid > 0 && ::waitpid(pid, &status, 0) != pid) status = -1;
  return status;
}

class temporary_names : public seam, public ::testing::WithParamInterface<bool> {};

// Every digit of a name's random part is drawn: the sixteen names whose
// digits are all one taken beforehand leave the others free.
TEST_P(temporary_names, use_all_of_their_random_part) {
  const bool without_proc = GetParam();
  if (without_proc && !can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  const int status = child_status(dir_, without_proc, [] {
    for (const char digit : std::string("0123456789abcdef")) {
      const std::string name =
          ".rcdrop-" + std::to_string(::getpid()) + "-" + std::string(16, digit) + ".tmp";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return 10;
      ::close(fd);
    }
    return write_output_here();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the output was not put in place";
  EXPECT_EQ(file_text(dir_ / "out.xls"), "data");
  const std::vector<std::string> left = names_in(dir_);
  EXPECT_EQ(std::count_if(left.begin(), left.end(), is_temporary_name), 16);
}

INSTANTIATE_TEST_SUITE_P(files, temporary_names, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "named" : "unnamed");
});

// A discarded named temporary gives its slot back: after as many discards
// as there are slots, the next file under way is still removed by a stop
// signal.
TEST_F(seam, a_discarded_temporary_frees_its_slot) {
  if (!can_hide_proc()) GTEST_SKIP() << "no mount namespace to hide /proc";
  const std::vector<std::string> before = names_in(dir_);
  const int status = child_status(dir_, true, [] {
    for (int i = 0; i < files::max_files_under_way; ++i) {
      std::unique_ptr<files::writable_file> file;
      if (failed(files::default_env().create_writable("out.xls", 0666, file))) return 10;
      if (failed(file->discard())) return 11;
    }
    std::unique_ptr<files::writable_file> file;
    if (failed(files::default_env().create_writable("out.xls", 0666, file))) return 12;
    std::size_t written = 0;
    if (failed(file->write_at(0, "data", 4, written))) return 13;
    ::raise(SIGTERM);
    return 14;
  });
  ASSERT_TRUE(WIFSIGNALED(status))
      << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(names_in(dir_), before) << "a file was left behind";
}

}  // namespace
}  // namespace rcdrop::test
