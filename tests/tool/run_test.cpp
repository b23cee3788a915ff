// Whole runs in-process, on a file system seam that refuses or throws, to show
// that a copy whose bytes did not reach the disk is never reported as clean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "biff_builder.h"
#include "capture.h"
#include "files/file_env.h"
#include "files/memory_env.h"
#include "run/run.h"
#include "run/target_list.h"
#include "workbook_files.h"

namespace rcdrop::test {

using namespace rcdrop::run;
namespace {

namespace fs = std::filesystem;

enum class fault {
  none,
  refuse_writes,
  throw_on_write,
  throw_on_open,
  refuse_long_reads,
  out_of_memory_reading_tables,
};

class faulty_writable : public files::writable_file {
 public:
  faulty_writable(std::unique_ptr<files::writable_file> base, fault f)
      : base_(std::move(base)), fault_(f) {}
  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    written = 0;
    if (fault_ == fault::refuse_writes) return stg_e_mediumfull;
    if (fault_ == fault::throw_on_write) throw std::bad_alloc();
    return base_->write_at(offset, buffer, count, written);
  }
  status commit() override { return base_->commit(); }
  status discard() override { return base_->discard(); }

 private:
  std::unique_ptr<files::writable_file> base_;
  fault fault_;
};

// Reads of more than one sector fail: the document's tables are read sector by
// sector and open fine, while a stream's data, read in longer runs, cannot be.
// Or the reading of any sector past the header runs out of memory, as taking
// a document's tables would.
class faulty_readable : public files::readable_file {
 public:
  faulty_readable(std::unique_ptr<files::readable_file> base, fault f)
      : base_(std::move(base)), fault_(f) {}
  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    delivered = 0;
    if (fault_ == fault::out_of_memory_reading_tables) {
      if (offset >= 512) throw std::bad_alloc();
      return base_->read_at(offset, buffer, count, delivered);
    }
    if (count > 512) return stg_e_readfault;
    return base_->read_at(offset, buffer, count, delivered);
  }
  status size(std::uint64_t& out) override { return base_->size(out); }
  std::uint32_t permissions() override { return base_->permissions(); }

 private:
  std::unique_ptr<files::readable_file> base_;
  fault fault_;
};

// The platform's file system, with the output's writes, the input's open or
// the input's data reads made to fail.
class faulty_env : public files::file_env {
 public:
  explicit faulty_env(fault f) : fault_(f) {}
  status examine(const std::string& path) override { return base_.examine(path); }
  // The faults are the input's: the list file reads as it is.
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override {
    if (path == target_list_name) return base_.open_readable(path, out);
    if (fault_ == fault::throw_on_open) throw std::bad_alloc();
    if (fault_ != fault::refuse_long_reads && fault_ != fault::out_of_memory_reading_tables) {
      return base_.open_readable(path, out);
    }
    std::unique_ptr<files::readable_file> file;
    const status s = base_.open_readable(path, file);
    if (!failed(s)) out = std::make_unique<faulty_readable>(std::move(file), fault_);
    return s;
  }
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    std::unique_ptr<files::writable_file> file;
    const status s = base_.create_writable(path, permissions, file);
    if (!failed(s)) out = std::make_unique<faulty_writable>(std::move(file), fault_);
    return s;
  }

 private:
  files::file_env& base_ = files::default_env();
  fault fault_;
};

const bytes e1 = rec_n(0x00E1, 2);

// Kept whole in memory until the root is released: under the mini-stream cutoff.
bytes small_book() { return cat({bof(), e1, rec_n(0x00FC, 100), eof()}); }
// Past the cutoff, below the writer's 1 MiB buffer: its bytes first meet the
// file when the stream is flushed.
bytes medium_book() { return cat({bof(), e1, rec_n(0x00FC, 8000), rec_n(0x00FC, 8000), eof()}); }
// Past the buffer: a Write of the copy itself meets the refusing file.
bytes large_book() {
  bytes b = cat({bof(), e1});
  const bytes filler = rec_n(0x00FC, 8000);
  for (int i = 0; i < 200; ++i) b.insert(b.end(), filler.begin(), filler.end());
  const bytes end = eof();
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

const std::string clean_report = "record:\n09 0A E1 FC\n\ntarget:\nE1\n\ndeleted:\nE1\n";

struct fault_case {
  const char* name;
  bytes workbook;
  fault f;
  std::string expected;
  bool output_readable;
  std::size_t output_elements = 2;  // Workbook and the property stream
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

const std::vector<fault_case> fault_cases = {
    {"no_fault_small", small_book(), fault::none, clean_report, true},
    {"no_fault_medium", medium_book(), fault::none, clean_report, true},
    // The output stream's flush fails after a clean copy.
    {"refused_at_stream_flush", medium_book(), fault::refuse_writes,
     "read biff error.\n" + clean_report, false},
    // Every byte waits for the root's release, which fails.
    {"refused_at_root_release", small_book(), fault::refuse_writes,
     "read biff error.\n" + clean_report, false},
    {"thrown_at_root_release", small_book(), fault::throw_on_write,
     "read biff error.\n" + clean_report, false},
    {"refused_during_copy", large_book(), fault::refuse_writes,
     "read biff error.\nrecord:\n09 E1 FC\n\ntarget:\nE1\n\ndeleted:\nE1\n", false},
    // Thrown in the storage phase before anything is read: the catch-all
    // releases what is held and the report still comes.
    {"thrown_at_input_open", small_book(), fault::throw_on_open,
     "read biff error.\nrecord:\n\ntarget:\nE1\n\ndeleted:\n", false},
    // The first read of the stream fails where a stream may end: a failed read,
    // not an empty workbook. Nothing is handed over.
    {"refused_input_data_read", medium_book(), fault::refuse_long_reads,
     "read biff error.\nrecord:\n\ntarget:\nE1\n\ndeleted:\n", true, 1},
    // A document whose tables do not fit in memory does not open, like any
    // other the reader cannot take; nothing was read, so there is no report.
    {"out_of_memory_opening", small_book(), fault::out_of_memory_reading_tables,
     "open error: in.xls\n", false},
};

class run_faults : public ::testing::TestWithParam<fault_case> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "rcdrop-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, old_dir_;
};

TEST_P(run_faults, failure_never_reported_as_success) {
  const fault_case& c = GetParam();
  { std::ofstream("rcdrop.ini") << "E1\n"; }
  ASSERT_TRUE(write_document("in.xls", &c.workbook,
                             {{u"\x05SummaryInformation", false, bytes(200, 9), {}}}));
  document_contents input_before;
  ASSERT_TRUE(read_document("in.xls", input_before));

  faulty_env env(c.f);
  captured_output out;
  const char* argv[] = {"rcdrop", "in.xls"};
  EXPECT_EQ(run_tool(2, argv, env, out.file()), 0);
  EXPECT_EQ(out.text(), c.expected);

  document_contents input_after;
  ASSERT_TRUE(read_document("in.xls", input_after));
  EXPECT_EQ(input_after, input_before);
  document_contents output;
  const bool readable = read_document("rcdrop_out.xls", output);
  EXPECT_EQ(readable, c.output_readable);
  if (readable) {
    EXPECT_EQ(output.size(), c.output_elements);
  } else {
    // What could not be written whole is not left behind as a broken document.
    EXPECT_FALSE(fs::exists("rcdrop_out.xls"));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, run_faults, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole run in memory: list file, input and output are the file system's
// names, at the places the run is given; nothing reaches the disk.
TEST(run_in_memory, reads_and_writes_only_its_file_system) {
  files::memory_env env;
  {
    std::unique_ptr<storage::output_document> doc;
    ASSERT_EQ(storage::create_docfile("in.xls", doc, env), s_ok);
    const bytes book = small_book();
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(doc->create_stream(u"Workbook", s), s_ok);
    ASSERT_TRUE(s->append(book.data(), book.size()));
    s.reset();
    ASSERT_EQ(doc->commit(), s_ok);
  }
  env.modes["in.xls"] = 0640;
  env.put("lists/targets.ini", "E1\n");
  const files::memory_env::contents input = *env.find("in.xls");

  run_places places;
  places.list_file = "lists/targets.ini";
  places.output_file = "out/filtered.xls";
  captured_output out;
  const char* argv[] = {"rcdrop", "in.xls"};
  EXPECT_EQ(run_tool(2, argv, env, out.file(), places), 0);
  EXPECT_EQ(out.text(), clean_report);
  EXPECT_EQ(*env.find("in.xls"), input);
  EXPECT_EQ(env.mode_of("out/filtered.xls"), 0640u);
  EXPECT_FALSE(fs::exists("out/filtered.xls"));
  EXPECT_FALSE(fs::exists(output_file_name));

  std::unique_ptr<storage::input_document> doc;
  ASSERT_EQ(storage::open_storage("out/filtered.xls", doc, env), s_ok);
  std::unique_ptr<input_stream> s;
  ASSERT_EQ(doc->open_stream(u"Workbook", s), s_ok);
  const bytes expected = cat({bof(), rec_n(0x00FC, 100), eof()});
  bytes got(expected.size() + 1);
  EXPECT_EQ(s->read(got.data(), static_cast<std::uint32_t>(got.size())), expected.size());
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace rcdrop::test
