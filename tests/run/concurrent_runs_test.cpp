// Two runs in one directory: run A fails while it writes, and run B finishes
// while A is under way. A's failure must leave B's output as B wrote it, and
// no file of A's behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kit/bytes.h"
#include "kit/case_names.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "run/rcdrop_main.h"

namespace rcdrop::test {

namespace {

namespace fs = std::filesystem;

std::string run_text(files::file_env& env, const char* input) {
  std::FILE* out = std::tmpfile();
  const char* argv[] = {"rcdrop", input, nullptr};
  run::rcdrop_main(2, argv, env, out);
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

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class concurrent_runs : public ::testing::TestWithParam<failure_case> {};

TEST_P(concurrent_runs, a_failed_run_leaves_the_other_output_whole) {
  scratch_dir dir(scratch_dir::current);
  const bytes a_input = read_file(std::string(RCDROP_RUN_WORK_DIR) + "/generated.xls");
  const bytes b_input = read_file(std::string(RCDROP_SOURCE_DIR) + "/samples/sample.xls");
  ASSERT_FALSE(a_input.empty());
  ASSERT_FALSE(b_input.empty());
  write_file("a.xls", a_input);
  write_file("b.xls", b_input);
  write_file(run::target_list_name, "E1\n");

  // What each run writes alone.
  const std::string b_text = run_text(files::default_env(), "b.xls");
  const bytes b_output = read_file(run::output_file_name);
  run_text(files::default_env(), "a.xls");
  const std::uint64_t a_size = read_file(run::output_file_name).size();
  fs::remove(run::output_file_name);

  // B runs whole while A is held at its first write.
  fault_env a_env(files::default_env());
  GetParam().arm(a_env, a_size);
  std::string b_text_during;
  a_env.at_call(fault_op::write, 0,
                [&] { b_text_during = run_text(files::default_env(), "b.xls"); });
  const std::string a_text = run_text(a_env, "a.xls");

  EXPECT_EQ(b_text_during, b_text);
  EXPECT_EQ(a_text.rfind("read biff error.\n", 0), 0u) << a_text;
  EXPECT_TRUE(read_file(run::output_file_name) == b_output)
      << "run A's failure cost run B's output";
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "a.xls" || name == "b.xls" || name == run::target_list_name ||
                name == run::output_file_name)
        << "left behind: " << name;
  }
}

const failure_case failure_cases[] = {
    {"disk_full_during_the_copy",
     [](fault_env& f, std::uint64_t size) { f.set_disk_limit(size / 2); }},
    {"disk_full_at_the_tables",
     [](fault_env& f, std::uint64_t size) { f.set_disk_limit(size - 512); }},
    {"refused_when_put_in_place",
     [](fault_env& f, std::uint64_t) { f.inject(fault_op::commit, 0, fault_kind::fail); }},
};

INSTANTIATE_TEST_SUITE_P(failures, concurrent_runs, ::testing::ValuesIn(failure_cases),
                         case_name{});

}  // namespace
}  // namespace rcdrop::test
