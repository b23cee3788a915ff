// Whole runs in-process, on a file system seam that refuses or throws, to show
// that a copy whose bytes did not reach the disk is never reported as clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "files/memory_env.h"
#include "kit/biff_records.h"
#include "kit/capture.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "run/rcdrop_main.h"

namespace rcdrop::test {
namespace {

// How a run's file system fails: every write refused (a disk already full),
// the first write thrown, the input's first opening thrown, the first read
// of the input's stream refused (a read in the copy, not in the tables), or
// an allocation failing as the input's tables are read.
enum class fault {
  none,
  refuse_writes,
  throw_on_write,
  throw_on_open,
  refuse_stream_read,
  out_of_memory_reading_tables,
};

// The input's file: the run opens it once, for its first bytes and the
// document alike.
constexpr int input_document = 0;

// The number of reads of the input document before the output is created, in
// a clean run of the same input: the next is the first of its stream.
std::size_t reads_before_create(const std::vector<fault_env::call>& trace) {
  std::size_t reads = 0;
  for (const fault_env::call& c : trace) {
    if (c.after_create) break;
    if (c.op == fault_op::read && c.file == input_document) ++reads;
  }
  return reads;
}

// Kept whole in memory until the document is committed: under the
// mini-stream cutoff.
bytes mini_book() { return cat({bof(), e1, rec_n(0x00FC, 100), eof()}); }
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
    {"no_fault_small", mini_book(), fault::none, clean_report, true},
    {"no_fault_medium", medium_book(), fault::none, clean_report, true},
    // The output stream's flush fails after a clean copy.
    {"refused_at_stream_flush", medium_book(), fault::refuse_writes,
     "read biff error.\n" + clean_report, false},
    // Every byte waits for the root's release, which fails.
    {"refused_at_root_release", mini_book(), fault::refuse_writes,
     "read biff error.\n" + clean_report, false},
    {"thrown_at_root_release", mini_book(), fault::throw_on_write,
     "read biff error.\n" + clean_report, false},
    {"refused_during_copy", large_book(), fault::refuse_writes,
     "read biff error.\nrecord:\n09 E1 FC\n\ntarget:\nE1\n\ndeleted:\nE1\n", false},
    // Thrown in the storage phase before anything is read: the catch-all
    // releases what is held and the report still comes.
    {"thrown_at_input_open", mini_book(), fault::throw_on_open,
     "read biff error.\nrecord:\n\ntarget:\nE1\n\ndeleted:\n", false},
    // The first read of the stream fails where a stream may end: a failed read,
    // not an empty workbook. Nothing is handed over.
    {"refused_input_data_read", medium_book(), fault::refuse_stream_read,
     "read biff error.\nrecord:\n\ntarget:\nE1\n\ndeleted:\n", true, 1},
    // A document whose tables do not fit in memory does not open, like any
    // other the reader cannot take; nothing was read, so there is no report.
    {"out_of_memory_opening", mini_book(), fault::out_of_memory_reading_tables,
     "open error: in.xls\n", false},
};

// The fault on the platform's file system, after a clean run of the same
// input has shown where its steps fall.
void arm(fault_env& env, fault f, const std::vector<fault_env::call>& clean) {
  switch (f) {
    case fault::none:
      break;
    case fault::refuse_writes:
      env.set_disk_limit(0);
      break;
    case fault::throw_on_write:
      env.inject(fault_op::write, 0, fault_kind::thrown);
      break;
    case fault::throw_on_open:
      env.inject(fault_op::open, 0, fault_kind::thrown, input_document);
      break;
    case fault::refuse_stream_read:
      env.inject(fault_op::read, reads_before_create(clean), fault_kind::fail, input_document);
      break;
    case fault::out_of_memory_reading_tables:
      // The first read past the header.
      env.inject(fault_op::read, 1, fault_kind::thrown, input_document);
      break;
  }
}

std::string run_text(files::file_env& env) {
  captured_output out;
  const char* argv[] = {"rcdrop", "in.xls"};
  EXPECT_EQ(run::rcdrop_main(2, argv, env, out.file()), 0);
  return out.text();
}

class run_faults : public ::testing::TestWithParam<fault_case> {
 protected:
  scratch_dir dir_{scratch_dir::current};
};

TEST_P(run_faults, failure_never_reported_as_success) {
  const fault_case& c = GetParam();
  write_file(run::target_list_name, "E1\n");
  ASSERT_TRUE(write_document("in.xls", &c.workbook,
                             {{u"\x05SummaryInformation", false, bytes(200, 9), {}}}));
  const bytes input_before = read_file("in.xls");

  fault_env watch(files::default_env());
  ASSERT_EQ(run_text(watch), clean_report);
  std::remove(run::output_file_name);  // the faulted run must make its own
  fault_env env(files::default_env());
  arm(env, c.f, watch.trace());
  EXPECT_EQ(run_text(env), c.expected);
  if (c.f != fault::none && c.f != fault::refuse_writes) {
    EXPECT_TRUE(env.fired()) << "the run took another path";
  }

  EXPECT_EQ(read_file("in.xls"), input_before);
  const document_tree output = read_tree(run::output_file_name);
  EXPECT_EQ(output.whole(), c.output_readable);
  if (output.whole()) {
    EXPECT_EQ(output.elements.size(), c.output_elements);
  } else {
    // What could not be written whole is not left behind as a broken document.
    EXPECT_FALSE(file_exists(run::output_file_name));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, run_faults, ::testing::ValuesIn(fault_cases), case_name{});

// A whole run in memory: list file, input and output are the file system's
// names, at the places the run is given; nothing reaches the disk.
TEST(run_in_memory, reads_and_writes_only_its_file_system) {
  files::memory_env env;
  const bytes book = mini_book();
  ASSERT_TRUE(write_document("in.xls", &book, {}, env));
  env.modes["in.xls"] = 0640;
  env.put("lists/targets.ini", "E1\n");
  const files::memory_env::contents input = *env.find("in.xls");

  run::rcdrop_places places;
  places.list_file = "lists/targets.ini";
  places.output_file = "out/filtered.xls";
  captured_output out;
  const char* argv[] = {"rcdrop", "in.xls"};
  EXPECT_EQ(run::rcdrop_main(2, argv, env, out.file(), places), 0);
  EXPECT_EQ(out.text(), clean_report);
  EXPECT_EQ(*env.find("in.xls"), input);
  EXPECT_EQ(env.mode_of("out/filtered.xls"), 0640u);
  EXPECT_FALSE(file_exists("out/filtered.xls"));
  EXPECT_FALSE(file_exists(run::output_file_name));

  const document_tree output = read_tree("out/filtered.xls", env);
  ASSERT_TRUE(output.whole());
  EXPECT_EQ(output.contents().at("Workbook"), cat({bof(), rec_n(0x00FC, 100), eof()}));
}

}  // namespace
}  // namespace rcdrop::test
