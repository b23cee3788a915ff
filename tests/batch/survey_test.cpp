// rcdrop-batch --survey in-process: its counts against the records the kit
// built the workbooks of, its savings against what the same batch then
// removes, and --leave-out and --drop-properties on the copies.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "batch/harness.h"
#include "kit/biff_records.h"
#include "kit/documents.h"
#include "kit/locked_env.h"

namespace rcdrop::test {
namespace {

// A workbook as the records it is made of, what follows its last EOF, and
// its other elements.
struct book {
  std::string path;
  std::vector<bytes> records;
  bytes rest;
  std::vector<element> others;
  bool read = true;  // the survey reads it whole
};

bytes stream_of(const book& b) {
  bytes s;
  for (const bytes& r : b.records) s.insert(s.end(), r.begin(), r.end());
  s.insert(s.end(), b.rest.begin(), b.rest.end());
  return s;
}

const element summary{u"\x05SummaryInformation", false, bytes(300, 1), {}};
const element document_summary{
    u"\x05"
    u"DocumentSummaryInformation",
    false,
    bytes(200, 2),
    {}};
const element object{u"MBD0001", true, {}, {{u"Ole", false, bytes(20, 3), {}}}};

std::vector<book> books() {
  return {
      {"in/a.xls",
       {bof(), e1, rec_n(0x003C, 2), rec_n(0x0041, 2), rec_n(0x00FC, 4), eof()},
       {},
       {summary, document_summary, object}},
      {"in/b.xls",
       {bof(), rec_n(0x005C, 112), bof(), rec_n(0x105C, 2), eof(), rec_n(0x00FC, 9), eof()},
       cat({e1, e1}),
       {summary}},
      {"in/c.xls", {bof(), rec_n(0x002F, 6), e1, rec_n(0x0041, 2), eof()}, {}, {}},
      {"in/d.xls", {bof(), e1, rec_n(0x0041, 2)}, {}, {}, false},  // no EOF
  };
}

void put_books(locked_env& env) {
  for (const book& b : books()) {
    const bytes doc = document_of(stream_of(b), b.others);
    env.files.put(b.path, doc.data(), doc.size());
  }
  env.files.put("list.ini", "E1\n5C\n");
}

// The survey's record rows: byte -> workbooks, records, bytes, and the rest
// of the line (its choice and names).
struct row {
  std::uint64_t workbooks = 0, records = 0, bytes = 0;
  std::string rest;
};
std::map<std::string, row> type_rows(const std::string& out) {
  std::map<std::string, row> rows;
  std::istringstream in(out.substr(out.find("byte workbooks")));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream fields(line);
    std::string byte;
    row r;
    fields >> byte >> r.workbooks >> r.records >> r.bytes;
    std::getline(fields, r.rest);
    rows[byte] = r;
  }
  return rows;
}

std::uint64_t figure_after(const std::string& out, const std::string& words) {
  const std::size_t at = out.find(words);
  EXPECT_NE(at, std::string::npos) << words << " in\n" << out;
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + words.size()));
}

batch_run run(locked_env& env, std::vector<std::string> arguments) {
  batch::stop_control control;
  return run_batch_main(arguments, env, control);
}

TEST(survey, counts_the_records_the_workbooks_were_made_of) {
  // From the kit's records of the workbooks read whole.
  std::map<std::string, row> expected;
  for (const book& b : books()) {
    if (!b.read) continue;
    std::map<std::string, bool> held;
    for (const bytes& r : b.records) {
      char byte[3];
      std::snprintf(byte, sizeof byte, "%02X", r[0]);
      ++expected[byte].records;
      expected[byte].bytes += r.size();
      held[byte] = true;
    }
    for (const auto& h : held) ++expected[h.first].workbooks;
  }
  for (const char* jobs : {"1", "3"}) {
    locked_env env;
    put_books(env);
    const batch_run r = run(env, {"--survey", "--jobs", jobs, "in", "in/none.xls"});
    EXPECT_EQ(r.exit_status, 1) << "two workbooks could not be read";
    const auto rows = type_rows(r.out);
    ASSERT_EQ(rows.size(), expected.size()) << r.out;
    for (const auto& [byte, want] : expected) {
      const auto got = rows.find(byte);
      ASSERT_NE(got, rows.end()) << byte;
      EXPECT_EQ(got->second.workbooks, want.workbooks) << byte;
      EXPECT_EQ(got->second.records, want.records) << byte;
      EXPECT_EQ(got->second.bytes, want.bytes) << byte;
    }
    // Every 16-bit type by its name; a byte that stands for two, both.
    EXPECT_EQ(rows.at("5C").rest, "  0x005C WRITEACCESS, 0x105C CLRTCLIENT");
    EXPECT_EQ(rows.at("41").rest, "  0x0041 PANE");
    EXPECT_NE(r.out.find("\nnot read:\n== in/d.xls\nread biff error.\n== in/none.xls\nnot found: "
                         "in/none.xls\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("        2         600  copied        \\x05SummaryInformation\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("        1          20  stays behind  MBD0001/\n"), std::string::npos);
    EXPECT_EQ(r.out.find("would save"), std::string::npos) << "no choice, no savings";
    EXPECT_NE(r.err.find("rcdrop-batch: 3 read, 2 not read (1 copy failed, 1 not found)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(env.files.find("in/a.clean.xls"), nullptr) << "a survey writes nothing";
  }
}

// A workbook not read is named as the cleaning's text names it: a control
// character in its path can neither drive the terminal nor forge a line.
TEST(survey, names_the_workbooks_not_read_with_their_controls_escaped) {
  locked_env env;
  const batch_run r = run(env, {"--survey", "in/a\x1b]2;t\x07\nb.xls"});
  EXPECT_NE(r.out.find("\nnot read:\n== in/a\\x1B]2;t\\x07\\x0Ab.xls\nnot found: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

TEST(survey, saves_what_the_same_batch_then_removes) {
  for (const char* choice : {"--list=list.ini", "--delete-all"}) {
    SCOPED_TRACE(choice);
    locked_env env;
    put_books(env);
    const batch_run survey = run(env, {"--survey", choice, "--drop-properties", "in"});
    const std::uint64_t records = figure_after(survey.out, "would delete ");
    const std::uint64_t past_end = figure_after(survey.out, "would drop ");
    const std::uint64_t elements = figure_after(survey.out, "would leave out ");
    EXPECT_EQ(figure_after(survey.out, "would save "), records + past_end + elements);

    const batch_run clean = run(env, {choice, "--drop-properties", "in"});
    std::uint64_t stream_gone = 0, elements_gone = 0;
    for (const book& b : books()) {
      if (!b.read) continue;
      document_contents in, out;
      ASSERT_TRUE(read_document(b.path, in, env.files));
      ASSERT_TRUE(
          read_document(b.path.substr(0, b.path.size() - 4) + ".clean.xls", out, env.files));
      for (const auto& [name, data] : in) {
        const auto copied = out.find(name);
        if (name == "Workbook") {
          stream_gone += data.size() - copied->second.size();
        } else if (copied == out.end()) {
          elements_gone += data.size();
        }
      }
    }
    EXPECT_GT(records, 0u);
    EXPECT_EQ(records + past_end, stream_gone);
    EXPECT_EQ(elements, elements_gone);
  }
}

TEST(survey, marks_what_the_choice_deletes) {
  locked_env env;
  put_books(env);
  const batch_run r = run(env, {"--survey", "--list", "list.ini", "in"});
  const auto rows = type_rows(r.out);
  EXPECT_EQ(rows.at("E1").rest.substr(0, 11), "  delete   ");
  EXPECT_EQ(rows.at("FC").rest.substr(0, 11), "  keep     ");
  EXPECT_EQ(rows.at("3C").rest.substr(0, 11), "  follows  ");
  EXPECT_EQ(rows.at("09").rest.substr(0, 11), "  keep     ");
}

// A stop as in a cleaning batch: the workbook under way is read whole and
// counted, none is started after it, and the survey says which were not read.
TEST(survey, a_stop_reads_no_further_workbook) {
  locked_env env;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back("s" + std::to_string(i) + ".xls");
    const bytes doc = document_of(big_book(12));
    env.files.put(paths.back(), doc.data(), doc.size());
  }
  batch::stop_control control;
  env.on_read = [&](const std::string& path) {
    if (path == "s1.xls") control.request_stop();
  };
  batch::options o;
  o.paths = paths;
  o.survey = true;
  o.jobs = 1;
  o.style = batch::path_style::posix;
  o.form = batch::text_form::bytes;
  const batch_run r = run_whole_batch(o, env, control);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(type_rows(r.out).at("FC").workbooks, 2u) << r.out;
  EXPECT_NE(r.out.find("\nnot read:\n== s2.xls\nstopped before this workbook.\n== s3.xls\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("rcdrop-batch: 2 read, 2 not read (2 stopped)"), std::string::npos) << r.err;
}

// --leave-out and --drop-properties on the copies: each output holds its
// input's elements less those named (by any case, each once) and the
// embedded object, which stays behind in any case.
TEST(leave_out, copies_without_the_named_elements) {
  struct row {
    std::vector<std::string> options;
    std::vector<std::string> left;  // as the report prints them, in the directory's order
  };
  const row rows[] = {
      {{"--drop-properties"}, {"\\x05SummaryInformation", "\\x05DocumentSummaryInformation"}},
      {{"--leave-out", "\\005SummaryInformation", "--leave-out=\\x05summaryINFORMATION",
        "--drop-properties"},
       {"\\x05SummaryInformation", "\\x05DocumentSummaryInformation"}},
      {{"--leave-out", "\\x05SummaryInformation", "--leave-out", "\\x05SummaryInformation"},
       {"\\x05SummaryInformation"}},
      {{"--leave-out", "Nowhere"}, {}},
      {{"--leave-out", "workbook"}, {}},  // the copy's own stream: never left out
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.options[0] + " " + (r.options.size() > 1 ? r.options[1] : ""));
    locked_env env;
    const std::vector<book> all = books();
    const book& a = all[0];
    const bytes doc = document_of(stream_of(a), a.others);
    env.files.put("a.xls", doc.data(), doc.size());
    env.files.put("empty.ini", "");
    std::vector<std::string> arguments = r.options;
    arguments.insert(arguments.end(), {"--list", "empty.ini", "a.xls"});
    const batch_run text = run(env, arguments);
    EXPECT_EQ(text.exit_status, 0) << text.out << text.err;
    std::string left = "\nleft out:\n";
    for (const std::string& name : r.left) left += name + "\n";
    ASSERT_GE(text.out.size(), left.size());
    EXPECT_EQ(text.out.substr(text.out.size() - left.size()), left) << text.out;

    document_contents in, out;
    ASSERT_TRUE(read_document("a.xls", in, env.files));
    ASSERT_TRUE(read_document("a.clean.xls", out, env.files));
    for (const std::string& name : r.left) EXPECT_EQ(in.erase(name), 1u) << name;
    for (auto at = in.begin(); at != in.end();) {
      at = at->first.compare(0, 7, "MBD0001") == 0 ? in.erase(at) : std::next(at);
    }
    EXPECT_EQ(out, in);

    arguments.insert(arguments.begin(), "--json");
    const batch_run json = run(env, arguments);
    std::string field = "\"left_out\":[";
    for (std::size_t i = 0; i < r.left.size(); ++i) {
      field += (i > 0 ? ",\"\\u0005" : "\"\\u0005") + r.left[i].substr(4) + "\"";
    }
    EXPECT_NE(json.out.find(field + "],\"bytes_in\":"), std::string::npos) << json.out;
  }

  // Not asked: neither the table nor the field.
  locked_env env;
  put_books(env);
  EXPECT_EQ(run(env, {"--list", "list.ini", "in/a.xls"}).out.find("left out:"), std::string::npos);
  EXPECT_EQ(run(env, {"--json", "--list", "list.ini", "in/a.xls"}).out.find("left_out"),
            std::string::npos);
}

}  // namespace
}  // namespace rcdrop::test
