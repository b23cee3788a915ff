// The POSIX seam's held folders: a folder held is the one opened, whatever
// comes to stand at its path afterwards, and below it no link is taken for
// a folder unless asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "kit/bytes.h"
#include "kit/scratch_dir.h"

namespace rcdrop::test {
namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& text) {
  std::unique_ptr<files::writable_file> f;
  ASSERT_FALSE(failed(files::default_env().create_writable(path, 0666, f)));
  std::size_t written = 0;
  ASSERT_FALSE(failed(f->write_at(0, text.data(), text.size(), written)));
  ASSERT_FALSE(failed(f->commit()));
}

std::string text_in(files::readable_file& f) {
  std::string text(64, '\0');
  std::size_t got = 0;
  EXPECT_FALSE(failed(f.read_at(0, text.data(), text.size(), got)));
  text.resize(got);
  return text;
}

TEST(held_folder, stays_the_folder_opened_when_its_path_is_swapped) {
  scratch_dir dir;
  fs::create_directories(dir / "t/b");
  fs::create_directories(dir / "v");
  put(dir / "t/b/x.xls", "ours");
  put(dir / "v/x.xls", "theirs");
  files::file_env& env = files::default_env();
  std::unique_ptr<files::held_folder> top;
  ASSERT_FALSE(failed(env.hold_folder(dir / "t", top)));
  std::unique_ptr<files::held_folder> b;
  ASSERT_FALSE(failed(top->enter("b", false, b)));
  const files::file_id found = b->identity();
  // Made under way; then the folder is swapped for a link, before the
  // input is opened and the output put in place.
  std::unique_ptr<files::writable_file> out;
  ASSERT_FALSE(failed(b->create_writable("x.clean.xls", 0666, out)));
  fs::rename(dir / "t/b", dir / "t/b.moved");
  fs::create_directory_symlink(dir / "v", dir / "t/b");
  std::unique_ptr<files::readable_file> in;
  ASSERT_FALSE(failed(b->open_readable("x.xls", in)));
  EXPECT_EQ(text_in(*in), "ours");
  std::size_t written = 0;
  ASSERT_FALSE(failed(out->write_at(0, "clean", 5, written)));
  ASSERT_FALSE(failed(out->commit()));
  EXPECT_EQ(text_of(read_file(dir / "t/b.moved/x.clean.xls")), "clean");
  EXPECT_EQ(names_in(dir / "v"), std::vector<std::string>{"x.xls"});
  // Reached again by its name: a link now, refused unless followed.
  std::unique_ptr<files::held_folder> again;
  EXPECT_TRUE(failed(top->enter("b", false, again)));
  ASSERT_FALSE(failed(top->enter("b", true, again)));
  EXPECT_FALSE(again->identity() == found);
  ASSERT_FALSE(failed(top->enter("b.moved", false, again)));
  EXPECT_TRUE(again->identity() == found);
}

TEST(held_folder, makes_folders_but_never_through_a_link) {
  scratch_dir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/in");
  std::unique_ptr<files::held_folder> out;
  ASSERT_FALSE(failed(files::default_env().hold_folder(dir / "out", out)));
  EXPECT_TRUE(failed(out->make_folder("in", 0700)));
  ASSERT_FALSE(failed(out->make_folder("new", 0750)));
  ASSERT_FALSE(failed(out->make_folder("new", 0700)));  // there already: as it was
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "out/new").permissions()), 0750 & ~umask);
  files::path_facts facts;
  ASSERT_FALSE(failed(out->describe("in", false, facts)));
  EXPECT_EQ(facts.kind, files::path_kind::link);
  ASSERT_FALSE(failed(out->describe("in", true, facts)));
  EXPECT_EQ(facts.kind, files::path_kind::folder);
  EXPECT_TRUE(failed(out->make_folder("../up", 0700)));
}

}  // namespace
}  // namespace rcdrop::test
