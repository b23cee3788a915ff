// The in-memory file system keeps the promises the layer relies on, so that
// runs in memory (the fuzzers', the tests') mean what runs on disk mean.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files/memory_env.h"
#include "kit/status_text.h"

namespace {

using namespace rcdrop;
using namespace rcdrop::files;

std::string text_of(const memory_env& env, const std::string& path) {
  const memory_env::contents* c = env.find(path);
  return c ? std::string(c->begin(), c->end()) : std::string("<none>");
}

// Writes from offset 0 and reports only the status; the count of bytes written is dropped.
status write_text(writable_file& f, const std::string& text) {
  std::size_t written = 0;
  return f.write_at(0, text.data(), text.size(), written);
}

// Checks the old contents between write and commit, then again after a second file is written and
// dropped.
TEST(memory_env, a_created_file_appears_only_when_committed) {
  memory_env env;
  env.put("out", "previous");
  std::unique_ptr<writable_file> f;
  ASSERT_EQ(env.create_writable("out", 0666, f), s_ok);
  ASSERT_EQ(write_text(*f, "new"), s_ok);
  EXPECT_EQ(text_of(env, "out"), "previous");
  EXPECT_EQ(f->commit(), s_ok);
  EXPECT_EQ(text_of(env, "out"), "new");

  std::unique_ptr<writable_file> dropped;
  ASSERT_EQ(env.create_writable("out", 0666, dropped), s_ok);
  ASSERT_EQ(write_text(*dropped, "lost"), s_ok);
  EXPECT_EQ(dropped->discard(), s_ok);
  // A repeated discard must succeed too, and destroying the file afterwards must change nothing.
  // The count of one file below shows that no extra entry stays behind.
  EXPECT_EQ(dropped->discard(), s_ok);
  dropped.reset();
  EXPECT_EQ(text_of(env, "out"), "new");
  EXPECT_EQ(env.files.size(), 1u);
}

// The hold is tested at both points where a replacement could begin: at the creation and at the
// commit.
TEST(memory_env, a_held_file_is_never_replaced) {
  memory_env env;
  env.put("in", "input");
  std::unique_ptr<readable_file> in;
  ASSERT_EQ(env.open_readable("in", in), s_ok);
  std::unique_ptr<writable_file> f;
  EXPECT_TRUE(failed(env.create_writable("in", 0666, f)));

  // Made before the input was opened, put in place while it is held: refused.
  in.reset();
  // The order matters: creation succeeds only because the reader was released first, and reopening
  // it then leaves the commit as the step that must refuse.
  ASSERT_EQ(env.create_writable("in", 0666, f), s_ok);
  ASSERT_EQ(env.open_readable("in", in), s_ok);
  EXPECT_TRUE(failed(f->commit()));
  EXPECT_EQ(text_of(env, "in"), "input");
}

TEST(memory_env, only_regular_files_open) {
  memory_env env;
  env.others.insert("folder");
  std::unique_ptr<readable_file> r;
  std::unique_ptr<writable_file> w;
  EXPECT_TRUE(failed(env.examine("folder")));
  EXPECT_TRUE(failed(env.open_readable("folder", r)));
  EXPECT_TRUE(failed(env.create_writable("folder", 0666, w)));
  // A missing name must give this exact status, whereas the folder above may fail with any.
  EXPECT_EQ(env.examine("missing"), stg_e_filenotfound);
}

struct mode_case {
  std::uint32_t asked, umask, existing, expected;  // existing 0: none
};

// Each expected mode keeps only the bits that the request, the umask and any replaced file all
// allow. 0666 under umask 022 gives 0644; 0644 over an existing 0600 gives 0600; 0600 over 0666
// stays 0600, so replacing a file never widens the request.
TEST(memory_env, modes_follow_the_request_the_umask_and_the_file_replaced) {
  const mode_case cases[] = {
      {0666, 022, 0, 0644}, {0640, 077, 0, 0600}, {0644, 022, 0600, 0600}, {0600, 0, 0666, 0600}};
  for (const mode_case& c : cases) {
    memory_env env;
    env.umask = c.umask;
    // Zero stands for no earlier file, so a replaced file of mode 0 cannot be put in this table.
    if (c.existing) {
      env.put("out", "x");
      env.modes["out"] = c.existing;
    }
    std::unique_ptr<writable_file> f;
    ASSERT_EQ(env.create_writable("out", c.asked, f), s_ok);
    ASSERT_EQ(f->commit(), s_ok);
    EXPECT_EQ(env.mode_of("out"), c.expected) << std::oct << c.asked << " " << c.umask;
    std::unique_ptr<readable_file> r;
    ASSERT_EQ(env.open_readable("out", r), s_ok);
    // The mode must also be the same when asked through an opened file, not only from the
    // environment.
    EXPECT_EQ(r->permissions(), c.expected);
  }
}

}  // namespace
