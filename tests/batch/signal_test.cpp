// Stop signals at a chosen point of a batch on the real file system. Each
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
#include "kit/without_proc.h"
#include "run/platform.h"

namespace rcdrop::test {
namespace {

namespace fs = std::filesystem;

using batch::stop_control;

// Forwards to the platform's env; calls hook at the first write of a file
// created for `output`.
class hooked_env final : public files::forwarding_env {
 public:
  hooked_env(std::string output, std::function<void()> hook)
      : forwarding_env(files::default_env()), output_(std::move(output)), hook_(std::move(hook)) {}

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

}  // namespace
}  // namespace rcdrop::test
