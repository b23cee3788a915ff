// The POSIX seam's one look at an output's name in a held folder and the
// creation that takes its facts: what the look tells of each kind of name,
// and a creation from them refusing, narrowing and replacing as one that
// looks itself; the commit still refusing an input that came to the name
// after the look.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "files/file_env.h"
#include "kit/scratch_dir.h"

namespace rcdrop::test {
namespace {

using files::name_facts;
using files::path_kind;

// Uses stdio and not the seam. A failed ASSERT leaves only this function, so the calling test
// still runs on.
void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // fopen creates with 0666 less the umask and keeps the bits of a file already there; chmod makes
  // them exactly mode, which the permission checks below rely on.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A file that cannot be opened gives "", just as an empty one does, so callers compare with text
// that is not empty.
std::string text_at(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// ASSERT cannot be used in a function that returns a value, so a failure is only recorded here and
// callers stop on a null folder.
std::unique_ptr<files::held_folder> hold(const std::string& path) {
  std::unique_ptr<files::held_folder> folder;
  EXPECT_EQ(files::default_env().hold_folder(path, folder), s_ok);
  return folder;
}

// Creates name in folder from the facts of a look, writes text, commits.
status create_seen(files::held_folder& folder, const std::string& name, const std::string& text,
                   std::uint32_t mode = 0666) {
  name_facts seen;
  // The look's own status is dropped: whatever it left in seen goes to the creation, whose status
  // or the commit's is what the tests compare.
  static_cast<void>(folder.look_at_name(name, seen));
  std::unique_ptr<files::writable_file> file;
  status s = folder.create_writable_seen(name, mode, seen, file);
  if (failed(s)) return s;
  std::size_t written = 0;
  s = file->write_at(0, text.data(), text.size(), written);
  if (failed(s)) return s;
  return file->commit();
}

TEST(held_look_at_name, tells_the_name_and_what_it_reaches) {
  scratch_dir dir;
  files::file_env& env = files::default_env();
  put(dir / "file", "x", 0640);
  // A relative link target is resolved from the link's own folder, so neither link depends on the
  // current directory.
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // The identity found by path is the reference: the looks at "file" and at "link" must both
  // arrive at it.
  files::path_facts file;
  ASSERT_EQ(env.describe(dir / "file", file), s_ok);
  const std::unique_ptr<files::held_folder> folder = hold(dir.path().string());
  ASSERT_NE(folder, nullptr);

  // One n serves every look, so each must overwrite what the last one left: "dangling" has to turn
  // the reached kind from file back to missing.
  name_facts n;
  // A name with nothing behind it is an answer and not a failure: the status is s_ok and both
  // kinds are missing.
  ASSERT_EQ(folder->look_at_name("missing", n), s_ok);
  EXPECT_TRUE(n.whole);
  EXPECT_EQ(n.own, path_kind::missing);
  EXPECT_EQ(n.reached.kind, path_kind::missing);

  ASSERT_EQ(folder->look_at_name("file", n), s_ok);
  EXPECT_EQ(n.own, path_kind::file);
  EXPECT_EQ(n.permissions, 0640u);
  EXPECT_EQ(n.reached.kind, path_kind::file);
  EXPECT_EQ(n.reached.identity, file.identity);
  EXPECT_EQ(n.reached.size, 1u);

  // own tells of the link itself, while reached tells of the file it leads to.
  ASSERT_EQ(folder->look_at_name("link", n), s_ok);
  EXPECT_EQ(n.own, path_kind::link);
  EXPECT_EQ(n.reached.kind, path_kind::file);
  EXPECT_EQ(n.reached.identity, file.identity);

  ASSERT_EQ(folder->look_at_name("dangling", n), s_ok);
  EXPECT_EQ(n.own, path_kind::link);
  EXPECT_EQ(n.reached.kind, path_kind::missing);

  ASSERT_EQ(folder->look_at_name("folder", n), s_ok);
  EXPECT_EQ(n.own, path_kind::folder);
  EXPECT_EQ(n.reached.kind, path_kind::folder);
}

TEST(held_create_writable_seen, refuses_narrows_and_replaces_as_a_creation_that_looks) {
  scratch_dir dir;
  files::file_env& env = files::default_env();
  const std::unique_ptr<files::held_folder> folder = hold(dir.path().string());
  ASSERT_NE(folder, nullptr);
  // A file held for reading is never replaced.
  put(dir / "input", "input");
  // Stays open to the end of the test, so the input still counts as held when the link to it is
  // tried.
  std::unique_ptr<files::readable_file> held;
  ASSERT_EQ(env.open_readable(dir / "input", held), s_ok);
  EXPECT_EQ(create_seen(*folder, "input", "out"), stg_e_sharerequired_violation);
  ASSERT_EQ(::symlink("input", (dir / "to_input").c_str()), 0);
  // Replacing this link would leave the input's bytes alone, yet it is refused because what it
  // reaches is held; "link" below, whose target nobody holds, is replaced.
  EXPECT_EQ(create_seen(*folder, "to_input", "out"), stg_e_sharerequired_violation);
  EXPECT_EQ(text_at(dir / "input"), "input");
  // A folder is not replaced.
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  EXPECT_EQ(create_seen(*folder, "folder", "out"), stg_e_accessdenied);
  // An output someone narrowed stays narrow.
  put(dir / "narrow", "old", 0600);
  // create_seen asks for 0666 here, but the 0600 found by the look must win; under a umask of 022
  // a new file would otherwise get 0644.
  ASSERT_EQ(create_seen(*folder, "narrow", "new"), s_ok);
  struct stat st;
  ASSERT_EQ(::stat((dir / "narrow").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(text_at(dir / "narrow"), "new");
  // A link at the name is replaced, never followed.
  put(dir / "target", "target");
  ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
  ASSERT_EQ(create_seen(*folder, "link", "new"), s_ok);
  // lstat looks at the name itself; stat would follow a link left in place and report a regular
  // file either way.
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(text_at(dir / "target"), "target");
}

TEST(held_create_writable_seen, the_commit_refuses_an_input_moved_to_the_name_after_the_look) {
  scratch_dir dir;
  files::file_env& env = files::default_env();
  put(dir / "input", "input");
  std::unique_ptr<files::readable_file> held;
  ASSERT_EQ(env.open_readable(dir / "input", held), s_ok);
  const std::unique_ptr<files::held_folder> folder = hold(dir.path().string());
  ASSERT_NE(folder, nullptr);
  name_facts seen;
  // Nothing stands at "out" yet, so these facts give the creation no reason to refuse.
  ASSERT_EQ(folder->look_at_name("out", seen), s_ok);
  std::unique_ptr<files::writable_file> file;
  ASSERT_EQ(folder->create_writable_seen("out", 0666, seen, file), s_ok);
  // A rename keeps the file's identity, so the file now at "out" is the one held open, though seen
  // still says the name is missing.
  ASSERT_EQ(::rename((dir / "input").c_str(), (dir / "out").c_str()), 0);
  std::size_t written = 0;
  // The write still succeeds, as the bytes go to the file under way and not to whatever stands at
  // "out".
  ASSERT_EQ(file->write_at(0, "new", 3, written), s_ok);
  EXPECT_TRUE(failed(file->commit()));
  // The input keeps its bytes under its new name, so the refused commit put nothing in its place.
  EXPECT_EQ(text_at(dir / "out"), "input");
}

}  // namespace
}  // namespace rcdrop::test
