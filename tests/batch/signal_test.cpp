// Stop signals at a chosen point of a batch on the real file system, and
// while it reads standard input. Each
// batch runs in a child of this test binary that takes its stop signals as
// rcdrop-batch does; a forwarding env sends the signal from the first write of
// a chosen output and, for the first, goes on only once the batch has taken
// it. Nothing is timed: the signal comes at that write, and the test waits
// for the child to end.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "batch/scheduler.h"
#include "files/file_env.h"
#include "kit/biff_records.h"
#include "kit/bytes.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/scratch_dir.h"
#include "kit/watched_folder.h"
#include "kit/without_proc.h"
#include "run/platform.h"

namespace rcdrop::test {
namespace {

namespace fs = std::filesystem;

using batch::stop_control;

// Forwards to the platform's env, its held folders too (so that the batch
// makes its outputs in folders held open, as it runs); calls hook at the
// first write of a file created for `output` (a name in a held folder).
class hooked_env final : public files::forwarding_env {
 public:
  hooked_env(std::string output, std::function<void()> hook)
      : forwarding_env(files::default_env()), output_(std::move(output)), hook_(std::move(hook)) {}

  status hold_folder(const std::string& path, std::unique_ptr<files::held_folder>& out) override {
    std::unique_ptr<files::held_folder> held;
    const status s = target().hold_folder(path, held);
    if (!failed(s)) out = std::make_unique<hooked_folder>(*this, std::move(held));
    return s;
  }
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    std::unique_ptr<files::writable_file> file;
    const status s = target().create_writable(path, permissions, file);
    if (failed(s)) return s;
    if (path != output_) {
      out = std::move(file);
      return s;
    }
    out = std::make_unique<hooked_file>(std::move(file), hook_);
    return s;
  }

 private:
  struct hooked_folder final : watched_folder {
    hooked_folder(hooked_env& e, std::unique_ptr<files::held_folder> b)
        : watched_folder(std::move(b)), env(e) {}
    status create_writable(const std::string& name, std::uint32_t permissions,
                           std::unique_ptr<files::writable_file>& out) override {
      const status s = watched_folder::create_writable(name, permissions, out);
      if (!failed(s) && "./" + name == env.output_)
        out = std::make_unique<hooked_file>(std::move(out), env.hook_);
      return s;
    }
    std::unique_ptr<files::held_folder> wrap(std::unique_ptr<files::held_folder> held) override {
      return std::make_unique<hooked_folder>(env, std::move(held));
    }
    hooked_env& env;
  };

  struct hooked_file final : files::writable_file {
    hooked_file(std::unique_ptr<files::writable_file> f, std::function<void()>& h)
        : base(std::move(f)), hook(h) {}
    status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                    std::size_t& written) override {
      if (hook) {
        auto once = std::move(hook);
        hook = nullptr;
        once();
      }
      return base->write_at(offset, buffer, count, written);
    }
    status commit() override { return base->commit(); }
    status discard() override { return base->discard(); }
    std::unique_ptr<files::writable_file> base;
    std::function<void()>& hook;
  };

  std::string output_;
  std::function<void()> hook_;
};

void stop_requested(void* control) { static_cast<stop_control*>(control)->request_stop(); }

struct child_result {
  bool exited = false;
  int status = -1;  // the exit status, or the signal that ended it
  std::string out, err;
};

struct signal_case {
  const char* name;
  int signal_number;
  bool second_signal;  // sent once the first was taken: the batch ends at once
  bool ignored;        // the process was told to ignore it before the batch
  bool without_proc;   // outputs under a temporary name, which the signal must remove
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class batch_signals : public ::testing::TestWithParam<signal_case> {
 protected:
  void SetUp() override {
    const bytes book = big_book(40);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(write_document(dir_ / ("w" + std::to_string(i) + ".xls"), &book));
    }
  }

  child_result run_child(const signal_case& c) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(child(c));
    child_result r;
    int wstatus = 0;
    EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : -1;
    r.out = text_of(read_file(dir_ / "out.txt"));
    r.err = text_of(read_file(dir_ / "err.txt"));
    fs::remove(dir_ / "out.txt");
    fs::remove(dir_ / "err.txt");
    return r;
  }

  int child(const signal_case& c) {
    const struct rlimit no_core = {0, 0};  // SIGQUIT would leave a core file
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::alarm(120);  // a child that hangs is ended (and fails the test)
    if (c.without_proc && !hide_proc()) return no_namespace;
    if (::chdir(dir_.path().c_str()) != 0) return 122;
    run::prepare_process();
    if (c.ignored) std::signal(c.signal_number, SIG_IGN);
    static stop_control control;
    if (failed(files::default_env().take_stop_requests(stop_requested, &control))) return 123;
    hooked_env env("./w1.clean.xls", [&c] {
      ::kill(::getpid(), c.signal_number);
      if (c.ignored) return;
      // Taken on the seam's thread: wait for the batch to have heard it.
      while (!control.stop_requested()) sched_yield();
      if (!c.second_signal) return;
      ::kill(::getpid(), c.signal_number);
      for (;;) ::pause();  // the process ends from the seam's thread
    });
    std::FILE* out = std::fopen("out.txt", "wb");
    std::FILE* err = std::fopen("err.txt", "wb");
    if (!out || !err) return 124;
    batch::options options;
    options.paths = {"."};
    options.delete_all = true;
    options.jobs = 1;
    batch::streams streams;
    streams.out = out;
    streams.err = err;
    const int status = batch::clean_all(options, env, streams, control);
    std::fclose(out);
    std::fclose(err);
    return status;
  }

  // Files in the folder other than the inputs and the outputs named.
  std::vector<std::string> others(const std::vector<std::string>& outputs) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name.size() == 6 && name[0] == 'w' && name.substr(2) == ".xls") continue;
      if (std::find(outputs.begin(), outputs.end(), name) != outputs.end()) continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  scratch_dir dir_;
};

TEST_P(batch_signals, end_as_asked_and_leave_no_temporary) {
  const signal_case& c = GetParam();
  const child_result r = run_child(c);
  if (r.exited && r.status == no_namespace) GTEST_SKIP() << "no mount namespace to hide /proc in";
  const std::string done = "record:\n09 0A E1 FC\n\ndeleted:\n";
  if (c.ignored) {
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("4 cleaned, 0 not cleaned"), std::string::npos) << r.err;
    EXPECT_EQ(others({"w0.clean.xls", "w1.clean.xls", "w2.clean.xls", "w3.clean.xls"}),
              std::vector<std::string>{});
    return;
  }
  if (c.second_signal) {
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.status, c.signal_number);
    // The first workbook was put in place; the one under way is gone whole,
    // its temporary too.
    EXPECT_EQ(others({"w0.clean.xls"}), std::vector<std::string>{});
    EXPECT_TRUE(file_exists(dir_ / "w0.clean.xls"));
    return;
  }
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "== ./w0.xls\n" + done + "== ./w1.xls\n" + done +
                       "== ./w2.xls\nstopped before this workbook.\n"
                       "== ./w3.xls\nstopped before this workbook.\n");
  EXPECT_EQ(r.err.rfind("rcdrop-batch: 2 cleaned, 2 not cleaned (2 stopped), ", 0), 0u) << r.err;
  EXPECT_EQ(others({"w0.clean.xls", "w1.clean.xls"}), std::vector<std::string>{});
  EXPECT_TRUE(file_exists(dir_ / "w1.clean.xls"));
}

const signal_case signal_cases[] = {
    {"sigint", SIGINT, false, false, false},
    {"sigterm", SIGTERM, false, false, false},
    {"sighup", SIGHUP, false, false, false},
    {"sigquit", SIGQUIT, false, false, true},
    {"second_sigint", SIGINT, true, false, true},
    {"second_sigterm", SIGTERM, true, false, false},
    {"second_sigquit_unnamed", SIGQUIT, true, false, false},
    {"ignored_sighup", SIGHUP, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(all, batch_signals, ::testing::ValuesIn(signal_cases), case_name{});

// Says on told, at its second read of standard input (the first takes what
// was written), that the batch is waiting on a pipe that never closes.
class reading_env final : public files::forwarding_env {
 public:
  explicit reading_env(int told) : forwarding_env(files::default_env()), told_(told) {}
  status read_stream(std::FILE* stream, void* buffer, std::size_t count, std::size_t& got,
                     const std::function<bool()>& stopped) override {
    if (++reads_ == 2 && ::write(told_, "r", 1) != 1) return stg_e_writefault;
    return target().read_stream(stream, buffer, count, got, stopped);
  }

 private:
  int told_;
  int reads_ = 0;
};

TEST(batch_stop, ends_the_reading_of_a_pipe_that_never_closes) {
  scratch_dir dir;
  int paths[2];
  int told[2];
  ASSERT_EQ(::pipe(paths), 0);
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::write(paths[1], "a.xls\n", 6), 6);
  const std::string out_path = dir / "out.txt";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(paths[1]);
    ::close(told[0]);
    ::alarm(60);  // a child that never ends is ended (and fails the test)
    static stop_control control;
    if (failed(files::default_env().take_stop_requests(stop_requested, &control))) ::_exit(123);
    reading_env env(told[1]);
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* in = ::fdopen(paths[0], "rb");
    if (!out || !in) ::_exit(124);
    batch::options options;
    options.paths = {"-"};
    options.delete_all = true;
    options.jobs = 1;
    batch::streams streams;
    streams.out = out;
    streams.err = out;
    streams.in = in;
    const int status = batch::clean_all(options, env, streams, control);
    std::fclose(out);
    ::_exit(status);
  }
  ::close(paths[0]);
  ::close(told[1]);
  char c = 0;
  EXPECT_EQ(::read(told[0], &c, 1), 1) << "the batch never waited for more paths";
  ::kill(pid, SIGTERM);
  int wstatus = 0;
  EXPECT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ::close(paths[1]);
  ::close(told[0]);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  EXPECT_EQ(text_of(read_file(out_path)).rfind("== a.xls\nstopped before this workbook.\n", 0), 0u);
}

}  // namespace
}  // namespace rcdrop::test
