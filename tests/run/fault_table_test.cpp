// Faults at every step of a whole run. A clean run is watched first; then each
// call it made to the file system (open, read, create, write, close)
// is made to fail, or to come up short, in a run of its own, and so is every
// size of a disk that fills up. Each time:
//   - the text is what the failure tables give for the phase the fault hit:
//     one message for a failure while opening; for a failed copy
//     "read biff error." and the report, whose tables hold no more than the
//     clean run's; the clean run's text only where a failure is not reported;
//   - a failed write is never reported as a clean run;
//   - the output is absent after a failure while opening, and otherwise
//     absent or a compound document our reader opens (olefile too, for the
//     first such case of each kind of fault);
//   - a run reported clean left the clean run's "Workbook" stream;
//   - every other element the output holds is the clean run's, whole (one
//     whose transfer failed may be missing: that failure is not reported);
//   - the input is byte for byte what it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/scratch_dir.h"
#include "run/rcdrop_main.h"
#include "run_harness.h"

namespace rcdrop::test {

namespace {

struct workbook_case {
  const char* name;
  const char* file;  // under the source tree, or the test's build directory
  const char* list;  // null: "/d" mode
};

void PrintTo(const workbook_case& c, std::ostream* os) { *os << c.name; }

bytes input_bytes(const workbook_case& c) {
  bytes b = read_file(std::string(RCDROP_SOURCE_DIR) + "/" + c.file);
  if (b.empty()) b = read_file(std::string(RCDROP_RUN_WORK_DIR) + "/" + c.file);
  return b;
}

// What the failure tables allow for a fault in one phase of the run.
enum class expect {
  list_missing,     // "ini file not found."
  not_found,        // the input cannot be examined
  open_error,       // the input does not open
  opening_failure,  // "open error" or "open stream error"
  create_error,     // the output cannot be created
  failed_copy,      // "read biff error." and the report
  copy_or_clean,    // a failed copy, or the clean text where nothing is reported
  clean,            // the fault changes nothing
  anything_valid,   // a read that comes up short looks like a shorter file
};

const char* name_of(expect e) {
  static const char* const names[] = {"list_missing",    "not_found",    "open_error",
                                      "opening_failure", "create_error", "failed_copy",
                                      "copy_or_clean",   "clean",        "anything_valid"};
  return names[static_cast<int>(e)];
}

struct clean_run {
  run_result result;
  run_report report;
  std::vector<fault_env::call> trace;
  std::uint64_t output_size = 0;
};

class fault_table : public ::testing::TestWithParam<workbook_case> {
 protected:
  void SetUp() override {
    input_ = input_bytes(GetParam());
    ASSERT_FALSE(input_.empty()) << "missing input " << GetParam().file;
    list_ = GetParam().list ? GetParam().list : "";
    fault_env env(files::default_env());
    clean_.result = run(env);
    clean_.trace = env.trace();
    ASSERT_TRUE(parse_report(clean_.result.text, clean_.report)) << clean_.result.text;
    ASSERT_FALSE(clean_.report.failed) << clean_.result.text;
    ASSERT_TRUE(clean_.result.output_opens);
    ASSERT_TRUE(clean_.result.output.count("Workbook"));
    clean_.output_size = read_file(run::output_file_name).size();
    std::map<std::string, bytes> peer;
    ASSERT_TRUE(read_tree_with_olefile(run::output_file_name, peer));
    EXPECT_EQ(peer, clean_.result.output);
  }

  run_result run(fault_env& env) {
    return run_in_current_dir(env, input_, GetParam().list ? &list_ : nullptr,
                              GetParam().list == nullptr);
  }

  // The phase of the nth call of op in the clean run.
  expect phase_of(fault_op op, std::size_t nth, fault_kind kind) const {
    std::size_t seen = 0;
    bool input_read = false;  // an earlier read of the input
    for (const fault_env::call& c : clean_.trace) {
      const bool first_input_read = c.op == fault_op::read && c.file == 0 && !input_read;
      if (first_input_read) input_read = true;
      if (c.op != op || seen++ != nth) continue;
      // A list file that cannot be opened or read is as good as missing; a
      // short read only ends it early.
      if (c.file == list_file) {
        return op == fault_op::read && kind == fault_kind::short_count ? expect::anything_valid
                                                                       : expect::list_missing;
      }
      switch (op) {
        case fault_op::examine:
          return expect::not_found;
        case fault_op::open:
          // The input is opened once, for its first bytes and the document.
          return expect::not_found;
        case fault_op::create:
          return expect::create_error;
        case fault_op::read:
          if (c.after_create)
            return kind == fault_kind::fail ? expect::copy_or_clean : expect::anything_valid;
          // The first bytes unreadable: "not found"; fewer of them, a file
          // too short to open.
          if (first_input_read)
            return kind == fault_kind::fail ? expect::not_found : expect::open_error;
          return kind == fault_kind::fail ? expect::opening_failure : expect::anything_valid;
        case fault_op::write:
        case fault_op::commit:
        case fault_op::discard:
          return expect::failed_copy;
        case fault_op::describe:
        case fault_op::list_folder:
        case fault_op::make_folders:
          break;  // a single run makes no folder call
      }
    }
    ADD_FAILURE() << "no call " << nth << " of " << name_of(op);
    return expect::anything_valid;
  }

  // Blanks, in both, the BOUNDSHEET and INDEX offset fields of the records
  // laid out in whole.
  static void mask_patched_fields(bytes& whole, bytes& part) {
    std::size_t at = 0;
    while (at + 4 <= whole.size()) {
      const std::uint8_t* h = whole.data() + at;
      const unsigned low = h[0];
      const std::size_t length = h[2] | (h[3] << 8);
      std::size_t field = 0, width = 0;
      if (low == 0x85 && length >= 4) field = at + 4, width = 4;
      if (low == 0x0B && length >= 20) field = at + 20, width = 4;
      for (std::size_t i = field; i < field + width; ++i) {
        if (i < whole.size()) whole[i] = 0;
        if (i < part.size()) part[i] = 0;
      }
      at += 4 + length;
    }
  }

  // Checks one faulted run against the clean one.
  void check(const run_result& r, expect e, bool write_failed, const std::string& label) {
    SCOPED_TRACE(label + " expecting " + name_of(e) + "; printed:\n" + r.text);
    EXPECT_TRUE(r.input_after == input_) << "the input changed";

    const std::string arg = "in.xls";
    const std::string opening[] = {"not found: " + arg + "\n", "open error: " + arg + "\n",
                                   "open stream error: " + arg + "\n",
                                   "create output_file error.\n", "ini file not found.\n"};
    const bool is_opening =
        std::find(std::begin(opening), std::end(opening), r.text) != std::end(opening);
    const bool is_clean = r.text == clean_.result.text;
    run_report rep;
    const bool is_report = !is_opening && parse_report(r.text, rep);
    const bool is_failed_copy = is_report && rep.failed;
    // A fault while elements are handed over: the copy's report as the clean
    // run's, after a line for each element left out.
    bool is_clean_but_transfer = false;
    if (is_report && !rep.failed && !rep.not_transferred.empty()) {
      std::string rest = r.text;
      for (std::size_t i = 0; i < rep.not_transferred.size(); ++i)
        rest.erase(0, rest.find('\n') + 1);
      is_clean_but_transfer = rest == clean_.result.text;
    }

    switch (e) {
      case expect::list_missing:
        EXPECT_EQ(r.text, "ini file not found.\n");
        break;
      case expect::not_found:
        EXPECT_EQ(r.text, opening[0]);
        break;
      case expect::open_error:
        EXPECT_EQ(r.text, opening[1]);
        break;
      case expect::opening_failure:
        EXPECT_TRUE(r.text == opening[1] || r.text == opening[2]);
        break;
      case expect::create_error:
        EXPECT_EQ(r.text, opening[3]);
        break;
      case expect::failed_copy:
        EXPECT_TRUE(is_failed_copy);
        break;
      case expect::copy_or_clean:
        EXPECT_TRUE(is_failed_copy || is_clean || is_clean_but_transfer);
        break;
      case expect::clean:
        EXPECT_TRUE(is_clean);
        break;
      case expect::anything_valid:
        EXPECT_TRUE(is_opening || is_report);
        break;
    }
    if (write_failed) {
      EXPECT_FALSE(is_clean) << "a failed write was reported as a clean run";
    }

    if (is_opening) {
      // Nothing is created before the output is, and a failed creation leaves none.
      EXPECT_FALSE(r.output_exists) << "an output was left after a failure while opening";
      return;
    }
    if (r.output_exists) {
      EXPECT_TRUE(r.output_opens) << "the output left is not a compound document";
    }

    if (is_failed_copy) {
      // An I/O failure has no message of its own.
      EXPECT_EQ(rep.message, clean_.report.message);
      EXPECT_TRUE(std::includes(clean_.report.seen.begin(), clean_.report.seen.end(),
                                rep.seen.begin(), rep.seen.end()));
      EXPECT_TRUE(std::includes(clean_.report.deleted.begin(), clean_.report.deleted.end(),
                                rep.deleted.begin(), rep.deleted.end()));
      EXPECT_EQ(rep.target, clean_.report.target);
      EXPECT_EQ(rep.has_target, clean_.report.has_target);
    }
    if (is_failed_copy && r.output_opens && r.output.count("Workbook")) {
      // What a failed copy leaves is the copy as far as it got: the clean
      // run's bytes, but for the offset fields that a record further on would
      // have patched. Bytes that never reached the file do not count.
      bytes got = r.output.at("Workbook");
      bytes whole = clean_.result.output.at("Workbook");
      mask_patched_fields(whole, got);
      EXPECT_TRUE(got.size() <= whole.size() && std::equal(got.begin(), got.end(), whole.begin()))
          << "the Workbook stream left is not the clean run's as far as it got (" << got.size()
          << " of " << whole.size() << " bytes)";
    }
    if (is_clean || is_clean_but_transfer) {
      EXPECT_TRUE(r.output_opens && r.output.count("Workbook") &&
                  r.output.at("Workbook") == clean_.result.output.at("Workbook"))
          << "a run reported clean left another Workbook stream, or none";
      // Every element is there, or named as left out: a lost element is
      // never reported as success.
      for (const auto& [key, bytes] : clean_.result.output) {
        const std::string top = key.substr(0, key.find('/'));
        const bool named = std::find(rep.not_transferred.begin(), rep.not_transferred.end(), top) !=
                           rep.not_transferred.end();
        EXPECT_TRUE(named != (r.output.count(key) != 0))
            << "element " << key << (named ? " named but present" : " lost unnamed");
      }
    }
    if (r.output_opens) {
      // An element handed over is whole (it may be missing where the
      // transfer failed, or where the copy did and nothing was handed over).
      for (const auto& [name, bytes] : r.output) {
        if (name == "Workbook") continue;
        auto it = clean_.result.output.find(name);
        EXPECT_TRUE(it != clean_.result.output.end() && it->second == bytes)
            << "element " << name << " is not the clean run's";
      }
    }
  }

  bytes input_;
  std::string list_;
  clean_run clean_;
  scratch_dir dir_{scratch_dir::current};
};

TEST_P(fault_table, every_step_of_a_run) {
  // A run examines nothing apart: its one opening of the input tells.
  const fault_op ops[] = {fault_op::open, fault_op::read, fault_op::create, fault_op::write,
                          fault_op::commit};
  for (fault_op op : ops) {
    std::size_t calls = 0;
    for (const fault_env::call& c : clean_.trace) calls += c.op == op;
    ASSERT_GT(calls, 0u) << name_of(op) << " never called";
    for (fault_kind kind : {fault_kind::fail, fault_kind::short_count}) {
      if (kind == fault_kind::short_count && op != fault_op::read && op != fault_op::write)
        continue;
      bool shown_to_olefile = false;
      for (std::size_t n = 0; n < calls; ++n) {
        fault_env env(files::default_env());
        env.inject(op, n, kind);
        run_result r = run(env);
        const std::string label = std::string(name_of(op)) + " #" + std::to_string(n) + " " +
                                  name_of(kind) + " of " + std::to_string(calls);
        ASSERT_TRUE(env.fired()) << label << ": the run took another path";
        const bool write_failed = op == fault_op::write || op == fault_op::commit;
        check(r, phase_of(op, n, kind), write_failed, label);
        if (r.output_opens && !shown_to_olefile) {
          shown_to_olefile = true;
          std::map<std::string, bytes> peer;
          EXPECT_TRUE(read_tree_with_olefile(run::output_file_name, peer)) << label;
          EXPECT_EQ(peer, r.output) << label << ": olefile sees another document";
        }
      }
    }
  }
}

TEST_P(fault_table, disk_full_at_every_size) {
  // Every 512 bytes for a small output; for a large one every sector near the
  // start and end, and every 64 KiB between.
  std::vector<std::uint64_t> limits;
  const std::uint64_t size = clean_.output_size;
  for (std::uint64_t at = 0; at < size;
       at += (at < 8192 || at + 8192 > size || size < (1u << 18)) ? 512 : 65536) {
    limits.push_back(at);
    if (at > 0) limits.push_back(at + 1);
  }
  limits.push_back(size - 1);
  limits.push_back(size);
  bool shown_to_olefile = false;
  for (std::uint64_t limit : limits) {
    fault_env env(files::default_env());
    env.set_disk_limit(limit);
    run_result r = run(env);
    const std::string label =
        "disk full at " + std::to_string(limit) + " of " + std::to_string(size);
    if (limit >= size) {
      check(r, expect::clean, false, label);
      continue;
    }
    check(r, expect::failed_copy, true, label);
    if (r.output_opens && !shown_to_olefile) {
      shown_to_olefile = true;
      std::map<std::string, bytes> peer;
      EXPECT_TRUE(read_tree_with_olefile(run::output_file_name, peer)) << label;
      EXPECT_EQ(peer, r.output) << label;
    }
  }
}

// Real workbooks from independent writers, and a generated one large enough
// that the copy writes while it is still reading.
const workbook_case cases[] = {
    {"libreoffice_objects", "tests/fixtures/lo_objects.xls", "E1\n5C\nEC\n5D\n"},
    {"writeexcel_objects", "tests/fixtures/writeexcel_objects.xls", "E1\nEC\n5D\nB6\n"},
    {"xlwt_sample_delete_all", "samples/sample.xls", nullptr},
    {"generated_1_25_mib", "generated.xls", "01\nE1\n5C\n"},
};

INSTANTIATE_TEST_SUITE_P(workbooks, fault_table, ::testing::ValuesIn(cases), case_name{});

}  // namespace
}  // namespace rcdrop::test
