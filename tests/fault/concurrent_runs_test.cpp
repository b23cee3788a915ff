// Two runs in one directory: run A fails while it writes, and run B finishes
// while A is under way. A's failure must leave B's output as B wrote it, and
// no file of A's behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fault_env.h"
#include "run/run.h"
#include "run_harness.h"

namespace rcdrop::test {

using namespace rcdrop::run;
namespace {

namespace fs = std::filesystem;

// Calls hook once, before the first write to a created file.
class hooked_env final : public files::file_env {
 public:
  hooked_env(files::file_env& base, std::function<void()> hook)
      : base_(base), hook_(std::move(hook)) {}

  status examine(const std::string& path) override { return base_.examine(path); }
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override {
    return base_.open_readable(path, out);
  }
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    // The base's file goes into a local first, so out is set only when the create succeeded; on
    // failure out is left as it was.
    std::unique_ptr<files::writable_file> file;
    const status s = base_.create_writable(path, permissions, file);
    if (!failed(s)) out = std::make_unique<hooked_file>(std::move(file), *this);
    return s;
  }

 private:
  struct hooked_file final : files::writable_file {
    hooked_file(std::unique_ptr<files::writable_file> f, hooked_env& e)
        : base(std::move(f)), env(e) {}
    status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                    std::size_t& written) override {
      // The hook belongs to the env, not to the file, so one call serves every file created
      // through it. It is moved out and the member cleared before the call: a moved-from
      // std::function need not be empty, and a later write must not find it again. The hook runs
      // to its end on this thread before the bytes go down, so A's file then exists with nothing
      // written through this wrapper, even when the first write is about to be refused.
      if (env.hook_) {
        auto hook = std::move(env.hook_);
        env.hook_ = nullptr;
        hook();
      }
      return base->write_at(offset, buffer, count, written);
    }
    status commit() override { return base->commit(); }
    status discard() override { return base->discard(); }
    std::unique_ptr<files::writable_file> base;
    hooked_env& env;
  };

  files::file_env& base_;
  std::function<void()> hook_;
};

// Runs the tool on input in the current directory and gives back what it printed. The rewind is
// needed between writing and reading the same FILE.
std::string run_text(files::file_env& env, const char* input) {
  std::FILE* out = std::tmpfile();
  const char* argv[] = {"rcdrop", input, nullptr};
  run_tool(2, argv, env, out);
  std::string text;
  std::rewind(out);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  std::fclose(out);
  return text;
}

struct failure_case {
  const char* name;
  // How A fails, given the size of the document it would write.
  std::function<void(fault_env&, std::uint64_t whole_size)> arm;
};

// Found by gtest through the argument's namespace, so a failing case is shown by its name and not
// as raw bytes.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class concurrent_runs : public ::testing::TestWithParam<failure_case> {};

TEST_P(concurrent_runs, a_failed_run_leaves_the_other_output_whole) {
  scratch_dir dir;
  const std::string a_input = read_file(std::string(RCDROP_FAULT_WORK_DIR) + "/generated.xls");
  const std::string b_input = read_file(std::string(RCDROP_SOURCE_DIR) + "/samples/sample.xls");
  ASSERT_FALSE(a_input.empty());
  ASSERT_FALSE(b_input.empty());
  write_file("a.xls", a_input);
  write_file("b.xls", b_input);
  write_file("rcdrop.ini", "E1\n");

  // What each run writes alone.
  const std::string b_text = run_text(files::default_env(), "b.xls");
  // Has to be read before A runs alone below, since both runs put their output under the same
  // name.
  const std::string b_output = read_file(output_file_name);
  run_text(files::default_env(), "a.xls");
  const std::uint64_t a_size = read_file(output_file_name).size();
  // Without this, A's output from the run alone would still be there, and the checks below could
  // not tell what the two overlapping runs left.
  fs::remove(output_file_name);

  // A goes through the hook, then the faults, then the real files. B, started by the hook, uses
  // the real files directly, so it neither meets A's fault nor adds to the call counts and disk
  // limit that decide when A fails.
  fault_env faults(files::default_env());
  GetParam().arm(faults, a_size);
  std::string b_text_during;
  hooked_env a_env(faults, [&] { b_text_during = run_text(files::default_env(), "b.xls"); });
  const std::string a_text = run_text(a_env, "a.xls");

  EXPECT_EQ(b_text_during, b_text);
  // rfind from position 0 can match only at the start, so this checks that A's text begins with
  // the error line.
  EXPECT_EQ(a_text.rfind("read biff error.\n", 0), 0u) << a_text;
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary documents.
  EXPECT_TRUE(read_file(output_file_name) == b_output) << "run A's failure cost run B's output";
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "a.xls" || name == "b.xls" || name == "rcdrop.ini" ||
                name == output_file_name)
        << "left behind: " << name;
  }
}

// The limits are taken from the size of A's finished output. For 20480 bytes the first case stops
// writes at offset 10240 and the second at 19968, so that only the last 512 bytes are refused. The
// third lets the bytes through and refuses the first commit, numbered 0.
const failure_case failure_cases[] = {
    {"disk_full_during_the_copy",
     [](fault_env& f, std::uint64_t size) { f.set_disk_limit(size / 2); }},
    {"disk_full_at_the_tables",
     [](fault_env& f, std::uint64_t size) { f.set_disk_limit(size - 512); }},
    {"refused_when_put_in_place",
     [](fault_env& f, std::uint64_t) { f.inject(fault_op::commit, 0, fault_kind::fail); }},
};

INSTANTIATE_TEST_SUITE_P(failures, concurrent_runs, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rcdrop::test
