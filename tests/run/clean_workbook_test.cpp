// One workbook cleaned, in memory: what its result says (what ended it early,
// what the copy met, whether the output was put in place, the bytes read and
// written), the policy for a copy that stopped early, and the text of the
// result, the same in a string as on a FILE.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/memory_env.h"
#include "kit/biff_records.h"
#include "kit/capture.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "run/clean_workbook.h"
#include "run/messages.h"
#include "run/rcdrop_main.h"
#include "run/report.h"
#include "run/target_list.h"
#include "run/workbook_text.h"

namespace rcdrop::test {
namespace {

using run::partial_output;
using run::run_message;

// The target set of the list "E1".
type_table targets_e1() {
  type_table t;
  t.set(0xE1);
  return t;
}

// One row of the policy test: a workbook stream, the policy for a partial copy, and the two
// outcomes expected. clean_end and in_place are separate because a kept partial copy gives false
// for the first and true for the second.
struct policy_case {
  const char* name;
  bytes workbook;
  partial_output partial;
  bool clean_end;
  bool in_place;  // the output at its path is this run's document
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const policy_case& c, std::ostream* os) { *os << c.name; }

// A stream that ends inside its substream: the copy stops early.
bytes cut_book() { return cat({bof(), e1, rec_n(0x00FC, 4)}); }

// Both books run under both policies. Only the pair of a cut book and discard keeps the new
// document from its path; discard has no effect on a copy that ended cleanly.
const policy_case policy_cases[] = {
    {"clean_copy_kept", small_book(), partial_output::keep, true, true},
    {"clean_copy_with_discard_still_put_in_place", small_book(), partial_output::discard, true,
     true},
    {"partial_copy_kept", cut_book(), partial_output::keep, false, true},
    {"partial_copy_discarded", cut_book(), partial_output::discard, false, false},
};

class policy : public ::testing::TestWithParam<policy_case> {};

// Cleans one document in memory over an output that already exists, then checks the result's
// fields against what really stands at out.xls.
TEST_P(policy, decides_what_stands_at_the_output_path) {
  const policy_case& c = GetParam();
  files::memory_env env;
  // The extra stream of 100 bytes shows later whether the streams beside the workbook were carried
  // over.
  const bytes document = document_of(c.workbook, {{u"Other", false, bytes(100, 7), {}}});
  env.put("in.xls", document.data(), document.size());
  // An earlier output is in place beforehand, so a discarded copy can be seen to leave it as it
  // was, not merely to write nothing new.
  env.put("out.xls", "the previous output");
  const type_table targets = targets_e1();
  const run::workbook_job job{"in.xls", "in.xls", "out.xls", targets, false, c.partial};
  const run::workbook_result r = run::clean_workbook(job, env);

  // A copy that stops early does not count as a run that ended early: ended stays none for the cut
  // book too, and clean_end alone tells the two apart.
  EXPECT_EQ(r.ended, run_message::none);
  EXPECT_EQ(r.clean_end, c.clean_end);
  EXPECT_EQ(r.output_in_place, c.in_place);
  // The cut comes after these two records, so the tables must hold what was met up to the stop, in
  // the partial cases as well.
  EXPECT_TRUE(r.copy.seen_types.test(0x09) && r.copy.deleted_types.test(0xE1));
  // Holds for the cut book too, although its output lacks "Other": a stream that was never handed
  // over is not listed as a failed transfer.
  EXPECT_TRUE(r.not_transferred.empty());
  // Strictly more than the workbook stream, since the document's own structures have to be read as
  // well.
  EXPECT_GT(r.bytes_read, c.workbook.size());
  EXPECT_EQ(r.input_size, document.size());
  // Present in all four cases: either this run's document or the earlier output.
  const files::memory_env::contents* out = env.find("out.xls");
  ASSERT_NE(out, nullptr);
  // A discarded copy reports size 0 even though the earlier output still has bytes at that path.
  EXPECT_EQ(r.output_size, c.in_place ? out->size() : 0u);
  if (c.in_place) {
    EXPECT_EQ(r.bytes_written, out->size()) << "no byte is written twice here";
    const document_tree tree = read_tree("out.xls", env);
    ASSERT_TRUE(tree.whole());
    // Handed over after a clean copy only.
    EXPECT_EQ(tree.contents().count("Other"), c.clean_end ? 1u : 0u);
  } else {
    EXPECT_EQ(text_of(*out), "the previous output");
  }
}

INSTANTIATE_TEST_SUITE_P(cases, policy, ::testing::ValuesIn(policy_cases), case_name{});

TEST(clean_workbook, a_run_ended_before_the_copy_says_why_and_leaves_no_output) {
  struct early_case {
    const char* name;
    const char* input;
    run_message ended;
  };
  files::memory_env env;
  env.put("plain.xls", "just some text, not a workbook\n");
  // Built in an env of its own and returned by value, since that env is gone when the lambda ends.
  // EXPECT_TRUE is used because the ASSERT macros return void and would not compile in a lambda
  // that returns bytes.
  const bytes no_workbook = [] {
    files::memory_env made;
    EXPECT_TRUE(write_document("doc", nullptr, {{u"Book", false, bytes(64, 1), {}}}, made));
    return *made.find("doc");
  }();
  env.put("nobook.xls", no_workbook.data(), no_workbook.size());
  const early_case cases[] = {
      {"missing", "missing.xls", run_message::not_found},
      {"not_a_document", "plain.xls", run_message::open_error},
      {"no_workbook_stream", "nobook.xls", run_message::open_stream_error},
  };
  const type_table targets = targets_e1();
  // The env is shared by all six runs, so an out.xls left by one of them would also fail the runs
  // after it. Both policies must give the same result here, as no copy was begun for them to
  // decide on.
  for (const early_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (partial_output partial : {partial_output::keep, partial_output::discard}) {
      const run::workbook_job job{c.input, c.input, "out.xls", targets, false, partial};
      const run::workbook_result r = run::clean_workbook(job, env);
      EXPECT_EQ(r.ended, c.ended);
      EXPECT_FALSE(r.output_in_place);
      // Only a document that opened has a size to tell.
      EXPECT_EQ(r.input_size, c.ended == run_message::open_stream_error ? no_workbook.size() : 0u);
      EXPECT_EQ(r.output_size, 0u);
      EXPECT_EQ(env.find("out.xls"), nullptr);
      std::string text;
      run::text_sink sink(text);
      run::write_run_text(job, r, sink);
      // Compares the whole text, so a run that ended early prints its one message line and no
      // report after it.
      EXPECT_EQ(text, c.ended == run_message::open_error
                          ? "open error: " + std::string(c.input) + "\n"
                      : c.ended == run_message::not_found
                          ? "not found: " + std::string(c.input) + "\n"
                          : "open stream error: " + std::string(c.input) + "\n");
    }
  }
}

// One text of a result: its message lines are the lines rcdrop prints before
// the report's tables, one line each (a name with a line feed in it stays
// one line), and its status is named as the batch's JSON names it.
TEST(clean_workbook, messages_and_status_of_each_kind_of_result) {
  struct result_case {
    const char* name;
    run::workbook_result result;
    const char* status;
    std::vector<std::string> messages;
  };
  const auto with = [](auto change) {
    run::workbook_result r;
    r.clean_end = true;
    r.output_in_place = true;
    change(r);
    return r;
  };
  const auto ended = [&](run_message m) {
    return with([m](run::workbook_result& r) { r.ended = m; });
  };
  const result_case cases[] = {
      {"cleaned", with([](run::workbook_result&) {}), "cleaned", {}},
      {"not_found", ended(run_message::not_found), "not_found", {"not found: in\\x0A.xls"}},
      {"open_error", ended(run_message::open_error), "open_error", {"open error: in\\x0A.xls"}},
      {"open_stream_error",
       ended(run_message::open_stream_error),
       "open_stream_error",
       {"open stream error: in\\x0A.xls"}},
      {"create_output",
       ended(run_message::create_output_error),
       "create_error",
       {"create output_file error."}},
      {"create_stream",
       ended(run_message::create_stream_error),
       "create_error",
       {"create stream error."}},
      {"encrypted",
       with([](run::workbook_result& r) { r.copy.encrypted = true; }),
       "cleaned",
       {"encrypted workbook: nothing deleted."}},
      {"not_in_place",
       with([](run::workbook_result& r) { r.output_in_place = false; }),
       "copy_failed",
       {}},
      {"cut_short_with_everything_to_say",
       with([](run::workbook_result& r) {
         r.clean_end = false;
         r.copy.encrypted = true;
         r.copy.stop = filter::filter_stop::record_too_long;
         r.copy.type = 0x1234;
         r.copy.length = 9000;
         r.not_transferred = {u"Ole", u"a\nb"};
       }),
       "copy_failed",
       {"encrypted workbook: nothing deleted.", "record length error: 4660, 9000",
        "transfer error: Ole", "transfer error: a\\x0Ab", "read biff error."}},
  };
  const type_table targets = targets_e1();
  for (const result_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run::workbook_job job{"in\n.xls", "in\n.xls", "out.xls",
                                targets,    false,      partial_output::keep};
    EXPECT_EQ(run::workbook_messages(job, c.result), c.messages);
    EXPECT_STREQ(run::status_name(run::workbook_status_of(c.result)), c.status);
    // The printed text is those lines, then the tables unless the run ended early.
    std::string text;
    run::text_sink sink(text);
    run::write_run_text(job, c.result, sink);
    std::string lines;
    for (const std::string& line : c.messages) lines += line + "\n";
    EXPECT_EQ(text.substr(0, lines.size()), lines);
    EXPECT_EQ(text.size() == lines.size(), c.result.ended != run_message::none);
  }
}

// Names reach the terminal with their controls escaped (C0, DEL, C1) and
// every byte outside valid UTF-8 as \\xNN of itself; other text as it is.
TEST(messages, names_are_printed_with_their_controls_escaped) {
  const std::pair<std::string, const char*> shown[] = {
      {"a\x1b]2;owned\x07\x1b[2J.xls", "a\\x1B]2;owned\\x07\\x1B[2J.xls"},
      {"a\nb\r\t", "a\\x0Ab\\x0D\\x09"},
      {std::string("\0\x1f\x20~", 4), "\\x00\\x1F ~"},
      {"\x7f", "\\x7F"},
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\x80\\x9B\\x9F\xc2\xa0"},  // C1; U+00A0 stays
      {std::string("\x9b") + "2J", "\\x9B2J"},                          // a lone byte
      {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"a\xc3", "a\\xC3"},                           // cut short
      {"\xe2\x82\x41", "\\xE2\\x82A"},               // cut short, then valid
      {"\xe0\x82\x9b", "\\xE0\\x82\\x9B"},           // an overlong form of U+009B
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate's form
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
  };
  for (const auto& [text, printed] : shown) EXPECT_EQ(run::printable_text(text), printed) << text;

  // In a legacy code page (rcdrop's argument on Windows) only C0 and DEL are
  // controls: 0x80 to 0x9F are characters there, and no byte is invalid.
  const std::pair<std::string, const char*> in_code_page[] = {
      {"a\x1b[2J\tb\x7f", "a\\x1B[2J\\x09b\\x7F"},
      {"caf\xe9 \x80\x9b\xff", "caf\xe9 \x80\x9b\xff"},
  };
  for (const auto& [text, printed] : in_code_page) {
    EXPECT_EQ(run::printable_code_page_text(text), printed) << text;
  }

  // Every message that names the input, and the elements not handed over.
  const std::pair<run_message, const char*> named[] = {
      {run_message::invalid_path, "invalid path: "},
      {run_message::not_found, "not found: "},
      {run_message::open_error, "open error: "},
      {run_message::open_stream_error, "open stream error: "}};
  for (const auto& [message, words] : named) {
    EXPECT_EQ(run::message_line(message, "in\n\x1b[2J\xc2\x9b.xls"),
              std::string(words) + "in\\x0A\\x1B[2J\\x9B.xls");
  }
  EXPECT_EQ(run::transfer_error_line(u"a\x1b\x7f\x85\x9b\xd800\x00e9\x2028"),
            "transfer error: a\\x1B\\x7F\\x85\\x9B\xef\xbf\xbd\xc3\xa9\xe2\x80\xa8");
}

// The text of a result in a string is, byte for byte, what the tool prints.
TEST(clean_workbook, text_in_a_string_is_what_the_tool_prints) {
  const std::vector<bytes> books = {small_book(), cut_book(),
                                    cat({bof(), rec_n(0x00FC, 12289), eof()})};
  for (const bytes& book : books) {
    for (const bool delete_all : {false, true}) {
      files::memory_env env;
      const bytes document = document_of(book);
      env.put("in.xls", document.data(), document.size());
      env.put(run::target_list_name, "E1\nFC\n");
      captured_output printed;
      const char* argv[] = {"rcdrop", "in.xls", delete_all ? "/d" : "/x", nullptr};
      run::rcdrop_main(3, argv, env, printed.file());

      type_table targets;
      ASSERT_TRUE(run::make_target_set(delete_all, env, run::target_list_name, targets));
      const run::workbook_job job{"in.xls", "in.xls",   "again.xls",
                                  targets,  delete_all, partial_output::keep};
      std::string text;
      run::text_sink sink(text);
      run::write_run_text(job, run::clean_workbook(job, env), sink);
      EXPECT_EQ(text, printed.text());
      EXPECT_EQ(*env.find("again.xls"), *env.find(run::output_file_name));
    }
  }
}

// Every printer gives a string the bytes it gives a FILE: each message with a
// short argument and one longer than any line, each way a copy can stop, the
// names a transfer error prints, and type tables empty, of one full line, of
// one more, and whole.
TEST(clean_workbook, every_printer_gives_a_string_what_it_gives_a_file) {
  std::vector<std::function<void(run::text_sink&)>> prints;
  const run_message messages[] = {run_message::usage,
                                  run_message::invalid_path,
                                  run_message::list_file_not_found,
                                  run_message::not_found,
                                  run_message::open_error,
                                  run_message::open_stream_error,
                                  run_message::create_output_error,
                                  run_message::create_stream_error};
  const std::string long_name = std::string(700, 'p') + " \xff.xls";
  for (const run_message m : messages) {
    for (const std::string& argument : {std::string("in.xls"), long_name}) {
      prints.push_back([=](run::text_sink& out) { run::print_message(out, m, argument.c_str()); });
    }
  }
  using filter::filter_stop;
  const filter_stop stops[] = {
      filter_stop::none,         filter_stop::end_of_stream,   filter_stop::outside_substream,
      filter_stop::short_length, filter_stop::record_too_long, filter_stop::skip_refused,
      filter_stop::short_data,   filter_stop::sheet_not_found, filter_stop::patch_refused,
      filter_stop::patch_short,  filter_stop::write_short};
  for (const filter_stop stop : stops) {
    for (const bool encrypted : {false, true}) {
      filter::filter_outcome o;
      o.stop = stop;
      o.encrypted = encrypted;
      o.type = 0xFFFF;
      o.length = 40000;
      o.stream_status = stg_e_seekerror;
      prints.push_back([=](run::text_sink& out) {
        std::vector<std::string> lines;
        run::append_copy_messages(lines, o);
        for (const std::string& line : lines) out.print("%s\n", line.c_str());
      });
    }
  }
  const std::u16string names[] = {u"Ole",          u"\x01\x43ompObj", u"a\xd800",
                                  u"\xd83d\xde00", u"caf\x00e9",      std::u16string(40, u'x')};
  for (const std::u16string& name : names) {
    prints.push_back(
        [=](run::text_sink& out) { out.print("%s\n", run::transfer_error_line(name).c_str()); });
  }
  std::vector<type_table> tables(4);
  for (int t = 0; t < 20; ++t) tables[1].set(static_cast<std::uint8_t>(t * 3));
  tables[2] = tables[1];
  tables[2].set(0xFF);
  for (int t = 0; t < 256; ++t) tables[3].set(static_cast<std::uint8_t>(t));
  for (const type_table& seen : tables) {
    for (const bool delete_all : {false, true}) {
      prints.push_back([=](run::text_sink& out) {
        run::print_report(out, delete_all, seen, tables[2], tables[1]);
      });
    }
  }
  for (std::size_t i = 0; i < prints.size(); ++i) {
    captured_output printed;
    run::text_sink file(printed.file());
    prints[i](file);
    std::string text;
    run::text_sink string(text);
    prints[i](string);
    EXPECT_EQ(text, printed.text()) << "print " << i;
  }
}

}  // namespace
}  // namespace rcdrop::test
