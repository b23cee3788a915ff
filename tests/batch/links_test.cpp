// A batch on the real file system whose folders are swapped while it runs:
// a forwarding env swaps one at a chosen call (the making of the first
// output), so that the workbook after it must be reached again, part by
// part, and found to be elsewhere. Nothing is timed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch/harness.h"
#include "batch/scheduler.h"
#include "files/file_env.h"
#include "kit/biff_records.h"
#include "kit/bytes.h"
#include "kit/documents.h"
#include "kit/scratch_dir.h"
#include "kit/watched_folder.h"

namespace rcdrop::test {
namespace {

namespace fs = std::filesystem;

// Runs hook once, when a file named first_output is made, by path or in a
// held folder; everything else is the platform's.
class swapping_env final : public files::forwarding_env {
 public:
  swapping_env(std::string first_output, std::function<void()> hook)
      : forwarding_env(files::default_env()), first_output_(std::move(first_output)),
        hook_(std::move(hook)) {}

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    made(fs::path(path).filename().string());
    return target().create_writable(path, permissions, out);
  }
  status hold_folder(const std::string& path, std::unique_ptr<files::held_folder>& out) override {
    std::unique_ptr<files::held_folder> held;
    const status s = target().hold_folder(path, held);
    if (!failed(s)) out = std::make_unique<folder>(*this, std::move(held));
    return s;
  }

 private:
  void made(const std::string& name) {
    if (name != first_output_ || !hook_) return;
    auto once = std::move(hook_);
    hook_ = nullptr;
    once();
  }

  struct folder final : watched_folder {
    folder(swapping_env& e, std::unique_ptr<files::held_folder> b)
        : watched_folder(std::move(b)), env(e) {}
    status create_writable(const std::string& name, std::uint32_t permissions,
                           std::unique_ptr<files::writable_file>& out) override {
      env.made(name);
      return watched_folder::create_writable(name, permissions, out);
    }
    std::unique_ptr<files::held_folder> wrap(std::unique_ptr<files::held_folder> held) override {
      return std::make_unique<folder>(env, std::move(held));
    }
    swapping_env& env;
  };

  std::string first_output_;
  std::function<void()> hook_;
};

struct swap_case {
  const char* name;
  bool with_link;  // T/b becomes a link to V; else V is moved to T/b
};

class swapped_folder : public ::testing::TestWithParam<swap_case> {};

TEST_P(swapped_folder, leads_the_batch_nowhere_else) {
  scratch_dir dir;
  const bytes book = big_book(4);
  fs::create_directories(dir / "T/a");
  fs::create_directories(dir / "T/b");
  fs::create_directories(dir / "V");
  ASSERT_TRUE(write_document(dir / "T/a/0.xls", &book));
  ASSERT_TRUE(write_document(dir / "T/b/x.xls", &book));
  ASSERT_TRUE(write_document(dir / "V/x.xls", &book));
  const bool with_link = GetParam().with_link;
  const std::string top = dir / "T";
  swapping_env env("0.clean.xls", [&] {
    fs::rename(dir / "T/b", dir / "T/b.moved");
    if (with_link) {
      fs::create_directory_symlink(dir / "V", dir / "T/b");
    } else {
      fs::rename(dir / "V", dir / "T/b");
    }
  });
  batch::options o;
  o.paths = {top};
  o.delete_all = true;
  o.jobs = 1;
  o.style = batch::path_style::posix;
  o.form = batch::text_form::bytes;
  const batch_run r = run_whole_batch(o, env);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_NE(r.out.find("== " + top + "/b/x.xls\nnot found: " + top + "/b/x.xls\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(file_exists(dir / "T/a/0.clean.xls"));
  // The folder swapped in is neither read nor written.
  const std::string victim = with_link ? dir / "V" : dir / "T/b";
  EXPECT_EQ(names_in(victim), std::vector<std::string>{"x.xls"});
  EXPECT_EQ(names_in(dir / "T/b.moved"), std::vector<std::string>{"x.xls"});
}

const swap_case swap_cases[] = {{"for_a_link", true}, {"for_another_folder", false}};

INSTANTIATE_TEST_SUITE_P(all, swapped_folder, ::testing::ValuesIn(swap_cases),
                         [](const ::testing::TestParamInfo<swap_case>& info) {
                           return std::string(info.param.name);
                         });

// A folder --out-dir's outputs share is made and held once for the batch:
// swapped for a link after its first output, it still takes the next one,
// never written through the link.
TEST(out_dir_folder, held_for_the_batch_is_never_written_through_a_link) {
  scratch_dir dir;
  const bytes book = big_book(4);
  fs::create_directories(dir / "T/a");
  fs::create_directories(dir / "V");
  ASSERT_TRUE(write_document(dir / "T/a/0.xls", &book));
  ASSERT_TRUE(write_document(dir / "T/a/1.xls", &book));
  const std::string out = dir / "out";
  const std::string made = out + (dir / "T/a");  // the input's folder mirrored
  swapping_env env("0.clean.xls", [&] {
    fs::rename(made, made + ".moved");
    fs::create_directory_symlink(dir / "V", made);
  });
  batch::options o;
  o.paths = {dir / "T"};
  o.delete_all = true;
  o.jobs = 1;
  o.out_dir = out;
  o.style = batch::path_style::posix;
  o.form = batch::text_form::bytes;
  const batch_run r = run_whole_batch(o, env);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_EQ(names_in(made + ".moved"), (std::vector<std::string>{"0.clean.xls", "1.clean.xls"}));
  EXPECT_TRUE(names_in(dir / "V").empty());
}

}  // namespace
}  // namespace rcdrop::test
