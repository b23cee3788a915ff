// The library judged by the programs: every fixture and the sample, with
// several list files and with delete_all, cleaned from memory and from a
// file, must give rcdrop's bytes and report and rcdrop-batch --json's line
// and output, byte for byte; and with elements left out, rcdrop-batch's with
// --leave-out and --drop-properties. Both programs run as child processes,
// each in a folder of its own, as scripts/compare_builds.sh runs builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/handles.h"
#include "kit/bytes.h"
#include "kit/documents.h"
#include "kit/scratch_dir.h"
#include "rcdrop.h"
#include "utf16.h"

namespace rcdrop::test {

namespace {

namespace fs = std::filesystem;

// A list file's text, or null for delete_all.
struct list_case {
  const char* name;
  const char* text;
};
const list_case lists[] = {
    {"sample", "E1\nE2\n5C\n8C\nDA\n"},
    {"fixups", "0B\nD7\nFC\n3C\nFD\n"},
    {"junk",
     "zz\r\n 0 1 \n85\n09\n1a\x1a"
     "04\n"},
    {"empty", ""},
    {"delete_all", nullptr},
};

struct peer_case {
  std::string input;  // a path under the source tree
  list_case list;
};

void PrintTo(const peer_case& c, std::ostream* os) {
  *os << fs::path(c.input).filename().string() << " with " << c.list.name;
}

std::vector<peer_case> all_cases() {
  std::vector<std::string> inputs{std::string(RCDROP_SOURCE_DIR) + "/samples/sample.xls"};
  for (const auto& e : fs::directory_iterator(std::string(RCDROP_SOURCE_DIR) + "/tests/fixtures")) {
    if (e.path().extension() == ".xls") inputs.push_back(e.path().string());
  }
  std::sort(inputs.begin() + 1, inputs.end());
  std::vector<peer_case> cases;
  for (const std::string& input : inputs) {
    for (const list_case& l : lists) cases.push_back({input, l});
  }
  return cases;
}

// Runs command in dir through the shell, its standard output into a string.
std::string run_in(const fs::path& dir, const std::string& command) {
  const fs::path out = dir / "stdout.txt";
  const std::string line =
      "cd '" + dir.string() + "' && " + command + " >'" + out.string() + "' 2>/dev/null";
  EXPECT_NE(std::system(line.c_str()), -1);
  const std::string text = text_of(read_file(out.string()));
  fs::remove(out);
  return text;
}

options_ptr make_options(const list_case& list, bool keep_partial, const char* list_file) {
  options_ptr o = new_options();
  if (list.text == nullptr) {
    EXPECT_EQ(rcdrop_options_set_delete_all(o.get(), 1), RCDROP_OK);
  } else if (list_file != nullptr) {
    EXPECT_EQ(rcdrop_options_set_list_file(o.get(), list_file), RCDROP_OK);
  } else {
    const std::string text = list.text;
    EXPECT_EQ(rcdrop_options_set_list_text(o.get(), text.data(), text.size()), RCDROP_OK);
  }
  EXPECT_EQ(rcdrop_options_set_keep_partial(o.get(), keep_partial ? 1 : 0), RCDROP_OK);
  return o;
}

bytes output_of(const rcdrop_result* r, bool& has) {
  std::size_t size = 0;
  const unsigned char* data = rcdrop_result_output(r, &size);
  has = data != nullptr;
  return has ? bytes(data, data + size) : bytes();
}

class library_peer : public ::testing::TestWithParam<peer_case> {};

TEST_P(library_peer, gives_the_programs_bytes_report_and_json) {
  const peer_case& c = GetParam();
  const bytes input = read_file(c.input);
  ASSERT_FALSE(input.empty());
  const bool delete_all = c.list.text == nullptr;
  const std::string list_text = delete_all ? "" : c.list.text;

  // rcdrop, in a folder of its own, as a user runs it.
  scratch_dir tool;
  write_file(tool / "in.xls", input);
  fs::permissions(tool / "in.xls",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  if (!delete_all) write_file(tool / "rcdrop.ini", list_text);
  const std::string report =
      run_in(tool.path(), std::string(RCDROP_BIN) + " in.xls" + (delete_all ? " /d" : ""));
  const bool tool_output = file_exists(tool / "rcdrop_out.xls");
  const bytes tool_bytes = read_file(tool / "rcdrop_out.xls");

  // rcdrop-batch --json on the same input.
  scratch_dir batch;
  write_file(batch / "in.xls", input);
  write_file(batch / "list.ini", list_text);
  const std::string json =
      run_in(batch.path(), std::string(RCDROP_BATCH_BIN) + " --json " +
                               (delete_all ? "--delete-all" : "--list list.ini") + " in.xls");
  const bool batch_output = file_exists(batch / "in.clean.xls");
  const bytes batch_bytes = read_file(batch / "in.clean.xls");
  ASSERT_FALSE(report.empty());
  ASSERT_FALSE(json.empty());

  // From memory: with keep_partial as rcdrop, without as the batch, whose
  // line then names no output.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "buffer, keep_partial" : "buffer");
    const options_ptr o = make_options(c.list, keep, nullptr);
    rcdrop_result* raw = nullptr;
    ASSERT_EQ(rcdrop_clean_buffer(o.get(), input.data(), input.size(), "in.xls", &raw), RCDROP_OK);
    const result_ptr r(raw);
    EXPECT_EQ(rcdrop_result_report(r.get()), report);
    bool has = false;
    const bytes out = output_of(r.get(), has);
    EXPECT_EQ(has, keep ? tool_output : batch_output);
    EXPECT_TRUE(out == (keep ? tool_bytes : batch_bytes));
    if (!keep) {
      std::string expected = json;
      const std::string named = "\"output\":\"in.clean.xls\"";
      const std::size_t at = expected.find(named);
      if (at != std::string::npos) expected.replace(at, named.size(), "\"output\":null");
      EXPECT_EQ(rcdrop_result_json(r.get()), expected);
      EXPECT_EQ(rcdrop_result_status(r.get()) == RCDROP_CLEANED, batch_output);
    }
  }

  // From a file into a file, the list read from a file: the names as the
  // programs were given them.
  scratch_dir here(scratch_dir::current);
  write_file("in.xls", input);
  fs::permissions("in.xls", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file("list.ini", list_text);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "file, keep_partial" : "file");
    const options_ptr o = make_options(c.list, keep, "list.ini");
    const char* output = keep ? "rcdrop_out.xls" : "in.clean.xls";
    rcdrop_result* raw = nullptr;
    ASSERT_EQ(rcdrop_clean_file(o.get(), "in.xls", output, &raw), RCDROP_OK);
    const result_ptr r(raw);
    EXPECT_EQ(rcdrop_result_report(r.get()), report);
    EXPECT_EQ(file_exists(output), keep ? tool_output : batch_output);
    EXPECT_TRUE(read_file(output) == (keep ? tool_bytes : batch_bytes));
    if (keep && tool_output) {
      // The output's read and write bits, as rcdrop gave its own.
      EXPECT_EQ(fs::status(output).permissions(),
                fs::status(tool / "rcdrop_out.xls").permissions());
    }
    if (!keep) {
      EXPECT_EQ(rcdrop_result_json(r.get()), json);
    }
    bool has = true;
    output_of(r.get(), has);
    EXPECT_FALSE(has);  // a file's result holds no document
  }
  EXPECT_TRUE(read_file("in.xls") == input);
}

INSTANTIATE_TEST_SUITE_P(every_fixture, library_peer, ::testing::ValuesIn(all_cases()));

// What neither program can be given in memory: a file that is not there.
TEST(library_peer_files, a_missing_input_is_reported_as_rcdrop_reports_it) {
  scratch_dir tool;
  write_file(tool / "rcdrop.ini", "E1\n");
  const std::string report = run_in(tool.path(), std::string(RCDROP_BIN) + " gone.xls");
  scratch_dir here(scratch_dir::current);
  const options_ptr o = make_options(lists[0], false, nullptr);
  rcdrop_result* raw = nullptr;
  ASSERT_EQ(rcdrop_clean_file(o.get(), "gone.xls", "out.xls", &raw), RCDROP_OK);
  const result_ptr r(raw);
  EXPECT_EQ(rcdrop_result_status(r.get()), RCDROP_NOT_FOUND);
  EXPECT_EQ(rcdrop_result_report(r.get()), report);
  EXPECT_EQ(report, "not found: gone.xls\n");
  EXPECT_FALSE(file_exists("out.xls"));
}

// Elements left out: the names given to the library exactly, and to
// rcdrop-batch as its command line writes them (escaped, quoted for the
// shell), on the fixtures that hold property streams.
struct leave_case {
  const char* what;
  std::vector<const char*> names;  // rcdrop_options_add_leave_out's
  bool drop_properties;
  const char* batch_options;
  std::vector<std::string> left;  // those of the fixture's elements left out, in UTF-8
};

// A top-level element's key in the kit's reading of a document.
std::string key_of(const std::string& utf8) {
  std::u16string name;
  EXPECT_TRUE(utf16_of_utf8(utf8.data(), utf8.size(), name)) << utf8;
  return path_name(name);
}

// (An octal escape takes three digits at most; "\x05D..." would be one character.)
const leave_case leave_cases[] = {
    {"drop_properties",
     {},
     true,
     "--drop-properties",
     {"\005SummaryInformation", "\005DocumentSummaryInformation"}},
    {"one property stream by name",
     {"\005SummaryInformation"},
     false,
     "--leave-out '\\005SummaryInformation'",
     {"\005SummaryInformation"}},
    {"a name in another case, twice, beside drop_properties",
     {"\005summaryINFORMATION", "\001compobj", "\005summaryINFORMATION"},
     true,
     "--leave-out '\\x05summaryINFORMATION' --leave-out='\\x01compobj' --drop-properties "
     "--leave-out '\\x05summaryINFORMATION'",
     {"\005SummaryInformation", "\005DocumentSummaryInformation", "\001CompObj"}},
    {"names no document holds, the Workbook stream, an embedded object",
     {"Nowhere", "workbook", "MBDD11BA290"},
     false,
     "--leave-out Nowhere --leave-out workbook --leave-out MBDD11BA290",
     {}},
};

TEST(library_peer_leave_out, gives_the_batchs_bytes_report_and_json) {
  const std::string list_text = "E1\nE2\n5C\n";
  for (const char* fixture : {"lo_objects.xls", "gnumeric_index.xls"}) {
    const std::string path = std::string(RCDROP_SOURCE_DIR) + "/tests/fixtures/" + fixture;
    const bytes input = read_file(path);
    document_contents in;
    ASSERT_TRUE(read_document(path, in));
    for (const leave_case& c : leave_cases) {
      SCOPED_TRACE(std::string(fixture) + ", " + c.what);
      scratch_dir batch;
      write_file(batch / "in.xls", input);
      write_file(batch / "list.ini", list_text);
      const std::string command =
          std::string(RCDROP_BATCH_BIN) + " --list list.ini " + c.batch_options + " in.xls";
      const std::string text = run_in(batch.path(), command);
      const bytes batch_bytes = read_file(batch / "in.clean.xls");
      const std::string json = run_in(batch.path(), command + " --json");
      const std::string heading = "== in.xls\n";
      ASSERT_EQ(text.compare(0, heading.size(), heading), 0) << text;
      ASSERT_FALSE(json.empty());

      const options_ptr o = make_options({"list", list_text.c_str()}, false, nullptr);
      for (const char* name : c.names) {
        ASSERT_EQ(rcdrop_options_add_leave_out(o.get(), name), RCDROP_OK);
      }
      ASSERT_EQ(rcdrop_options_set_drop_properties(o.get(), c.drop_properties), RCDROP_OK);
      rcdrop_result* raw = nullptr;
      ASSERT_EQ(rcdrop_clean_buffer(o.get(), input.data(), input.size(), "in.xls", &raw),
                RCDROP_OK);
      const result_ptr r(raw);
      EXPECT_EQ(rcdrop_result_report(r.get()), text.substr(heading.size()));
      std::string expected_json = json;
      const std::string named = "\"output\":\"in.clean.xls\"";
      ASSERT_NE(expected_json.find(named), std::string::npos) << json;
      expected_json.replace(expected_json.find(named), named.size(), "\"output\":null");
      EXPECT_EQ(rcdrop_result_json(r.get()), expected_json);
      bool has = false;
      EXPECT_TRUE(output_of(r.get(), has) == batch_bytes);
      EXPECT_TRUE(has);

      // What was left out, by the result and by the copy itself.
      std::vector<std::string> left, expected;
      for (std::size_t i = 0; i < rcdrop_result_left_out_count(r.get()); ++i) {
        left.push_back(rcdrop_result_left_out(r.get(), i));
      }
      EXPECT_EQ(rcdrop_result_left_out(r.get(), left.size()), nullptr);
      for (const std::string& name : c.left) {
        if (in.count(key_of(name)) != 0) expected.push_back(name);
      }
      std::sort(left.begin(), left.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left, expected);
      scratch_dir out;
      write_file(out / "out.xls", batch_bytes);
      document_contents copy;
      ASSERT_TRUE(read_document(out / "out.xls", copy));
      for (const std::string& name : c.left) EXPECT_EQ(copy.count(key_of(name)), 0u) << name;
      EXPECT_EQ(copy.count("Workbook"), 1u);

      // From a file into a file: the batch's very line.
      scratch_dir here(scratch_dir::current);
      write_file("in.xls", input);
      ASSERT_EQ(rcdrop_clean_file(o.get(), "in.xls", "in.clean.xls", &raw), RCDROP_OK);
      const result_ptr from_file(raw);
      EXPECT_EQ(rcdrop_result_report(from_file.get()), text.substr(heading.size()));
      EXPECT_EQ(rcdrop_result_json(from_file.get()), json);
      EXPECT_TRUE(read_file("in.clean.xls") == batch_bytes);
    }
  }
}

}  // namespace

}  // namespace rcdrop::test
