// A whole batch through the kit's fault env, which hands the folder calls on
// to the file system it wraps: with no fault the batch is the batch without
// it, and a fault at a folder call reads as the file system, or the other
// fault, that it amounts to.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "harness.h"
#include "kit/biff_records.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/locked_env.h"

namespace rcdrop::test {
namespace {

// What a fault stands for, made without it.
enum class same_as {
  no_fault_env,   // the batch on the file system itself
  nothing_in_in,  // the folder given is not there
  no_b,           // the second workbook is not there
  a_not_created,  // the first output cannot be created
};

struct folder_fault_case {
  const char* name;
  bool faulted;
  fault_op op;
  const char* path;  // the first call of op on this path is the one faulted
  same_as equivalent;
  std::size_t outputs;  // how many it leaves
};

void PrintTo(const folder_fault_case& c, std::ostream* os) { *os << c.name; }

// Each fault is placed by the path its call names, its place among the calls
// found by a run without it (folder_call_index), so that the table says what
// fails, not where in the batch's order that falls.
const folder_fault_case folder_fault_cases[] = {
    {"no_fault", false, fault_op::describe, "in", same_as::no_fault_env, 2},
    {"folder_given_not_described", true, fault_op::describe, "in", same_as::nothing_in_in, 0},
    {"folder_given_not_listed", true, fault_op::list_folder, "in", same_as::nothing_in_in, 0},
    {"workbook_found_not_described", true, fault_op::describe, "in/b.xls", same_as::no_b, 1},
    // The look at an output only refuses one that is an input: one that fails refuses nothing.
    {"output_not_described", true, fault_op::describe, "out/in/b.clean.xls", same_as::no_fault_env,
     2},
    {"output_folder_not_made", true, fault_op::make_folders, "out/in", same_as::a_not_created, 1},
};

// Notes the path of every folder call, in order, for each kind.
class folder_call_recorder final : public files::forwarding_env {
 public:
  using forwarding_env::forwarding_env;
  status describe(const std::string& path, files::path_facts& out) override {
    paths[fault_op::describe].push_back(path);
    return target().describe(path, out);
  }
  status list_folder(const std::string& path, std::vector<files::folder_entry>& out) override {
    paths[fault_op::list_folder].push_back(path);
    return target().list_folder(path, out);
  }
  status make_folders(const std::string& path) override {
    paths[fault_op::make_folders].push_back(path);
    return target().make_folders(path);
  }
  // Through the calls above, as the fault env holds them.
  status hold_folder(const std::string& path, std::unique_ptr<files::held_folder>& out) override {
    return file_env::hold_folder(path, out);
  }
  std::map<fault_op, std::vector<std::string>> paths;
};

struct batch_seen {
  batch_run run;
  std::map<std::string, bytes> outputs;  // what stands under out/
};

// Two workbooks in a folder, cleaned into another by one worker.
batch_seen folder_batch(locked_env& files, files::file_env& through) {
  files.files.put("list.ini", "E1\n");
  batch::options o;
  o.paths = {"in"};
  o.list_file = "list.ini";
  o.out_dir = "out";
  o.style = batch::path_style::posix;
  o.form = batch::text_form::bytes;
  batch_seen seen;
  seen.run = run_whole_batch(o, through);
  // The summary ends with the seconds the batch took.
  seen.run.err.erase(seen.run.err.rfind(", "));
  for (const auto& [path, data] : files.files.files) {
    if (path.rfind("out/", 0) == 0) seen.outputs[path] = *data;
  }
  return seen;
}

void put_books(locked_env& env, bool with_a, bool with_b) {
  const bytes doc = document_of(small_book());
  if (with_a) env.files.put("in/a.xls", doc.data(), doc.size());
  if (with_b) env.files.put("in/b.xls", doc.data(), doc.size());
}

class folder_faults : public ::testing::TestWithParam<folder_fault_case> {};

TEST_P(folder_faults, read_as_what_they_stand_for) {
  const folder_fault_case& c = GetParam();
  std::size_t nth = 0;
  {
    locked_env env;
    put_books(env, true, true);
    folder_call_recorder recorder(env);
    fault_env unfaulted(recorder);
    folder_batch(env, unfaulted);
    const std::vector<std::string>& paths = recorder.paths[c.op];
    nth = std::find(paths.begin(), paths.end(), c.path) - paths.begin();
    ASSERT_LT(nth, paths.size()) << "no call names " << c.path;
  }
  locked_env env;
  put_books(env, true, true);
  fault_env faulty(env);
  if (c.faulted) faulty.inject(c.op, nth, fault_kind::fail);
  const batch_seen got = folder_batch(env, faulty);
  EXPECT_EQ(faulty.fired(), c.faulted);

  locked_env plain;
  const bool with_a = c.equivalent != same_as::nothing_in_in;
  const bool with_b = with_a && c.equivalent != same_as::no_b;
  put_books(plain, with_a, with_b);
  fault_env create_fault(plain);
  create_fault.inject(fault_op::create, 0, fault_kind::fail);
  files::file_env& through =
      c.equivalent == same_as::a_not_created ? static_cast<files::file_env&>(create_fault) : plain;
  const batch_seen want = folder_batch(plain, through);

  EXPECT_EQ(got.run.exit_status, want.run.exit_status);
  EXPECT_EQ(got.run.out, want.run.out);
  EXPECT_EQ(got.run.err, want.run.err);
  EXPECT_EQ(got.outputs, want.outputs);
  EXPECT_EQ(got.outputs.size(), c.outputs);
  EXPECT_EQ(env.under_way(), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, folder_faults, ::testing::ValuesIn(folder_fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each folder of the outputs is made once for the batch, however many
// workbooks it takes.
TEST(folder_batch, makes_each_folder_once) {
  locked_env env;
  const bytes doc = document_of(small_book());
  for (const char* name : {"in/a.xls", "in/b.xls", "in/c.xls", "in/d/e.xls", "in/d/f.xls"})
    env.files.put(name, doc.data(), doc.size());
  env.files.put("list.ini", "E1\n");
  fault_env counting(env);
  batch::options o;
  o.paths = {"in"};
  o.list_file = "list.ini";
  o.out_dir = "out";
  o.style = batch::path_style::posix;
  const batch_run run = run_whole_batch(o, counting);
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(counting.calls(fault_op::make_folders), 2u);
  EXPECT_EQ(counting.calls(fault_op::create), 5u);
}

}  // namespace
}  // namespace rcdrop::test
