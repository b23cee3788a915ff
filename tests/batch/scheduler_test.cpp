// Whole batches in-process on a file system in memory: each workbook's report
// and output against rcdrop's own run on it alone, outputs bound twice, a full
// disk in one worker while the others finish, stop requests at chosen points.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "batch/harness.h"
#include "batch/paths.h"
#include "batch/printer.h"
#include "kit/biff_records.h"
#include "kit/capture.h"
#include "kit/documents.h"
#include "kit/fault_env.h"
#include "kit/locked_env.h"
#include "kit/raw_document.h"
#include "storage/cfb_format.h"

namespace rcdrop::test {
namespace {

using batch::path_style;
using batch::stop_control;
using batch::text_form;

// One type to a line, with E1 ahead of 41. The JSON test expects the target as 41 then E1, so what
// is printed does not follow the order of this text.
const std::string list = "E1\n41\n";

// Both of the list's types, a CONTINUE after the first, and a type kept;
// fill makes another document of it.
bytes listed_book(unsigned char fill = 0) {
  // fill goes only into the body of the 0x0041 record, so listed_book() and listed_book(7) hold
  // the same types in the same order and differ in bytes alone. The types in it are the six that
  // the JSON test expects under "seen"; only 41 and E1 are expected under "deleted".
  return cat({bof(), e1, rec_n(0x003C, 2), rec_n(0x0041, 2, fill), rec_n(0x00FC, 4), eof()});
}

// Some 100 KB: the output is written in several calls.
bytes long_book() { return big_book(12); }

using named_books = std::vector<std::pair<std::string, bytes>>;

// Workbooks of every kind of ending, by name.
named_books every_kind() {
  // The 0x002F record stands before both listed types. Such a workbook still counts as cleaned,
  // with a message that nothing was deleted, although E1 and 41 are on the list.
  const bytes encrypted = cat({bof(), rec_n(0x002F, 6), e1, rec_n(0x0041, 2), eof()});
  const bytes cut = cat({bof(), e1, rec_n(0x0041, 2)});           // no EOF: read biff error.
  // The length 12289 comes back in the expected message "record length error: 65, 12289", where 65
  // is the type 0x0041 in decimal.
  const bytes too_long = cat({bof(), e1, rec_n(0x0041, 12289)});  // record length error
  // Keep the names in sorted order: the tests give the directory "in" as the input and match the
  // results to this list by index. The JSON test also uses fixed places, such as lines[3] for
  // in/d.xls, so a new kind belongs at the end or those indexes must move with it.
  return {
      {"in/a.xls", document_of(listed_book())},
      {"in/b.xls",
       document_of(long_book(), {{u"\x05SummaryInformation", false, bytes_of("props"), {}}})},
      {"in/c.xls", document_of(encrypted)},
      {"in/d.xls", document_of(cut)},
      {"in/e.xls", document_of(too_long)},
      {"in/f.xls", bytes_of("not a compound document at all, but long enough to be read as one")},
      {"in/g.xls", document_of({})},  // an empty Workbook stream
      {"in/h.xls", {}},               // an empty file
  };
}

void put(locked_env& env, const std::string& path, const bytes& data) {
  env.files.put(path, data.data(), data.size());
}

void put_all(locked_env& env, const named_books& books) {
  for (const auto& [path, data] : books) put(env, path, data);
}

// With delete_all there is no list file. Without it the run reads "list.ini", so a test must put
// that file into its env before it starts the batch.
batch::options options_for(std::vector<std::string> paths, bool delete_all, unsigned jobs) {
  batch::options o;
  o.paths = std::move(paths);
  o.delete_all = delete_all;
  o.list_file = delete_all ? "" : "list.ini";
  o.jobs = jobs;
  o.style = path_style::posix;
  o.form = text_form::bytes;
  return o;
}

// The blocks of a text-mode run, by input, in order.
std::vector<std::pair<std::string, std::string>> blocks_of(const std::string& out) {
  // A block starts with "== " and the input's name, and runs up to the next line that starts the
  // same way. For "== a\nx\n== b\ny\n" the first header ends at 4, the next mark is found at 6 and
  // moved to 7, and the body is the two bytes "x\n". A report line that itself began with "== "
  // would be split off as a block of its own.
  std::vector<std::pair<std::string, std::string>> blocks;
  std::size_t at = 0;
  while (at < out.size()) {
    EXPECT_EQ(out.compare(at, 3, "== "), 0) << out.substr(at);
    const std::size_t line_end = out.find('\n', at);
    std::string input = out.substr(at + 3, line_end - at - 3);
    // The search starts on the header's own line end, not after it, so that an empty report
    // followed at once by another header gives an empty body instead of swallowing the next block.
    std::size_t next = out.find("\n== ", line_end);
    next = next == std::string::npos ? out.size() : next + 1;
    blocks.emplace_back(std::move(input), out.substr(line_end + 1, next - line_end - 1));
    at = next;
  }
  return blocks;
}

TEST(scheduler, each_workbook_as_rcdrop_alone_in_both_modes) {
  const auto books = every_kind();
  for (bool delete_all : {false, true}) {
    for (unsigned jobs : {1u, 3u}) {
      locked_env env;
      put_all(env, books);
      env.files.put("list.ini", list);
      env.files.others.insert("in/fifo.xls");  // no regular file
      // The directory gives one block for each book, and the two single paths add one each, hence
      // books.size() + 2 below. With three jobs the blocks must still come in input order, since
      // they are compared by index.
      batch::options o = options_for({"in", "in/fifo.xls", "nothing/here.xls"}, delete_all, jobs);
      const batch_run r = run_whole_batch(o, env);
      EXPECT_EQ(r.exit_status, 1);

      const auto blocks = blocks_of(r.out);
      ASSERT_EQ(blocks.size(), books.size() + 2);
      std::size_t cleaned = 0;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& path = blocks[i].first;
        // The last two blocks, the fifo and the missing path, have no bytes. A null pointer is
        // passed to the single run for them, and their reports must still be equal.
        const bytes* data = i < books.size() ? &books[i].second : nullptr;
        if (data != nullptr) {
          EXPECT_EQ(path, books[i].first);
        }
        const single_run alone = run_rcdrop(path, data, delete_all ? nullptr : &list);
        EXPECT_EQ(blocks[i].second, alone.report) << path;
        const std::string output = batch::output_beside(path);
        const auto* written = env.files.find(output);
        // The single run may have an output even though its report says "read biff error.". The
        // batch must not keep one in that case, so a comparison on has_output alone would ask for
        // a file that should be gone.
        const bool copied_whole =
            alone.has_output && alone.report.find("read biff error.") == std::string::npos;
        if (copied_whole) {
          ++cleaned;
          ASSERT_NE(written, nullptr) << output;
          EXPECT_EQ(*written, alone.output) << path;
        } else {
          EXPECT_EQ(written, nullptr) << output << " left by a copy that did not end well";
        }
      }
      // Guards against passing for nothing: if no workbook were cleaned, the comparison of output
      // bytes above would not run at all.
      EXPECT_GE(cleaned, 3u);
      EXPECT_EQ(env.under_way(), 0);
      // Each block counts as either cleaned or not cleaned, the fifo and the missing path
      // included. With 10 blocks and 4 cleaned, the line must say "4 cleaned, 6 not cleaned ("
      // before the reasons.
      EXPECT_NE(r.err.find("rcdrop-batch: " + std::to_string(cleaned) + " cleaned, " +
                           std::to_string(blocks.size() - cleaned) + " not cleaned ("),
                std::string::npos)
          << r.err;
    }
  }
}

TEST(scheduler, json_lines_tell_what_the_reports_tell) {
  const auto books = every_kind();
  locked_env env;
  put_all(env, books);
  env.files.put("list.ini", list);
  batch::options o = options_for({"in", "gone.xls"}, false, 2);
  o.json = true;
  const batch_run r = run_whole_batch(o, env);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < r.out.size();) {
    const std::size_t end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), books.size() + 1);
  const std::string target = ",\"target\":[\"41\",\"E1\"],";
  // An input that was never opened has seen and deleted empty, but it still carries the target,
  // which comes from the list and not from the document.
  const std::string no_types = "\"seen\":[]" + target + "\"deleted\":[]";
  const std::string small_types = "\"seen\":[\"09\",\"0A\",\"3C\",\"41\",\"E1\",\"FC\"]" + target +
                                  "\"deleted\":[\"41\",\"E1\"]";
  // The whole line is compared here, so this also fixes the order of the fields. The later lines
  // are searched only for the parts in which they differ.
  EXPECT_EQ(lines[0],
            "{\"input\":\"in/a.xls\",\"output\":\"in/a.clean.xls\",\"status\":\"cleaned\","
            "\"messages\":[]," +
                small_types +
                ",\"not_transferred\":[],\"bytes_in\":" + std::to_string(books[0].second.size()) +
                ",\"bytes_out\":" + std::to_string(env.files.find("in/a.clean.xls")->size()) + "}");
  EXPECT_NE(lines[2].find("\"status\":\"cleaned\",\"messages\":[\"encrypted workbook: nothing "
                          "deleted.\"]"),
            std::string::npos);
  // A copy that fails part way names no output and counts 0 bytes out, in agreement with the file
  // being absent.
  EXPECT_NE(lines[3].find("\"output\":null,\"status\":\"copy_failed\",\"messages\":[\"read biff "
                          "error.\"]"),
            std::string::npos);
  EXPECT_NE(lines[3].find("\"bytes_out\":0}"), std::string::npos);
  EXPECT_NE(lines[4].find("\"status\":\"copy_failed\",\"messages\":[\"record length error: 65, "
                          "12289\",\"read biff error.\"]"),
            std::string::npos);
  EXPECT_NE(lines[5].find("\"status\":\"open_error\",\"messages\":[\"open error: in/f.xls\"]," +
                          no_types),
            std::string::npos);
  EXPECT_NE(lines[5].find("\"bytes_in\":0,"), std::string::npos) << "no document opened";
  EXPECT_NE(lines[6].find("\"status\":\"cleaned\""), std::string::npos);
  EXPECT_NE(lines[7].find("\"status\":\"open_error\""), std::string::npos);
  EXPECT_EQ(lines[8],
            "{\"input\":\"gone.xls\",\"output\":null,\"status\":\"not_found\","
            "\"messages\":[\"not found: gone.xls\"]," +
                no_types + ",\"not_transferred\":[],\"bytes_in\":0,\"bytes_out\":0}");

  // Without a list the target is null and not an empty array, so a reader can tell "delete all"
  // from a list that names nothing.
  batch::options all = options_for({"in/a.xls"}, true, 1);
  all.json = true;
  const batch_run d = run_whole_batch(all, env);
  EXPECT_NE(d.out.find(",\"target\":null,"), std::string::npos) << d.out;
}

// A document whose stream "Big" claims 16 KB more than its chain holds, so
// that it cannot be handed over, beside one that can.
bytes with_a_broken_element() {
  raw_doc d = build_raw({{u"Root Entry", 5, -1, {}},
                         {u"Workbook", 2, 0, listed_book()},
                         {u"Big", 2, 0, bytes(5000, 'b')},
                         {u"Fine", 2, 0, bytes_of("f")}});
  // Entries count from the root as 0, so 2 is "Big". Its size is changed after the build, from
  // 5000 to 21384, while its chain stays as built for 5000 bytes.
  d.put32(d.dir_offset(2, storage::cfb::dir::size), 5000 + 16384);
  return d.file;
}

TEST(scheduler, an_element_that_cannot_be_handed_over_is_named) {
  locked_env env;
  const bytes doc = with_a_broken_element();
  put(env, "b.xls", doc);
  env.files.put("list.ini", list);
  batch::options o = options_for({"b.xls"}, false, 1);
  const batch_run text = run_whole_batch(o, env);
  const single_run alone = run_rcdrop("b.xls", &doc, &list);
  EXPECT_EQ(text.out, "== b.xls\n" + alone.report);
  // The report goes straight on to its record lines after the transfer error: the missing element
  // does not end the cleaning.
  ASSERT_EQ(alone.report.rfind("transfer error: Big\nrecord:", 0), 0u) << alone.report;
  EXPECT_EQ(*env.files.find("b.clean.xls"), alone.output);
  // The same env is used again, so b.clean.xls is already there from the text run. The workbook is
  // still expected as cleaned: an output left by an earlier run is not one taken by another
  // workbook.
  o.json = true;
  const batch_run json = run_whole_batch(o, env);
  EXPECT_NE(json.out.find("\"output\":\"b.clean.xls\",\"status\":\"cleaned\",\"messages\":"
                          "[\"transfer error: Big\"]"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"not_transferred\":[\"Big\"]"), std::string::npos) << json.out;
  // An element that was not transferred is reported but does not make the batch fail.
  EXPECT_EQ(json.exit_status, 0);
}

TEST(scheduler, an_output_bound_twice_or_an_input_is_not_made) {
  locked_env env;
  const bytes doc = document_of(listed_book());
  const bytes other = document_of(listed_book(7));
  put(env, "x.xls", doc);
  put(env, "x.clean.xls", other);  // another input's output name
  put(env, "y.xls", doc);
  put(env, "./y.xls", doc);  // the memory env takes names as they are
  env.files.put("list.ini", list);
  // x.xls would write over the input x.clean.xls, and is refused although it comes first. The
  // first y.xls gets its output; "./y.xls" leads to the same file under another spelling, and the
  // last y.xls is a plain repeat, so both are refused.
  const batch_run r = run_whole_batch(
      options_for({"x.xls", "x.clean.xls", "y.xls", "./y.xls", "y.xls"}, false, 2), env);
  EXPECT_EQ(r.exit_status, 1);
  const auto blocks = blocks_of(r.out);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].second, "output taken by another workbook: x.clean.xls\n");
  EXPECT_EQ(blocks[1].second, run_rcdrop("x.clean.xls", &other, &list).report);
  EXPECT_EQ(blocks[2].second, run_rcdrop("y.xls", &doc, &list).report);
  // The message gives the output as spelled from its own input, "./y.clean.xls", even though the
  // clash is with y.clean.xls.
  EXPECT_EQ(blocks[3].second, "output taken by another workbook: ./y.clean.xls\n");
  EXPECT_EQ(blocks[4].second, "output taken by another workbook: y.clean.xls\n");
  // The input that stood at the other's output name is as it was.
  EXPECT_EQ(*env.files.find("x.clean.xls"), other);
  EXPECT_NE(env.files.find("x.clean.clean.xls"), nullptr);
  EXPECT_NE(r.err.find("3 not cleaned (3 output taken)"), std::string::npos) << r.err;
}

TEST(scheduler, out_dir_mirrors_the_paths_as_given) {
  locked_env env;
  const bytes doc = document_of(listed_book());
  put(env, "top/a/b/c.xls", doc);
  put(env, "top/d.XLS", doc);
  put(env, "up/e.xls", doc);
  env.files.put("list.ini", list);
  // Leading "../" and "/" are dropped below out_dir, so these become out/up/e.clean.xls and
  // out/abs/f.clean.xls and stay inside it. The upper-case ending of top/d.XLS is found as well
  // and replaced by .clean.xls.
  batch::options o = options_for({"top", "../up/e.xls", "/abs/f.xls"}, false, 2);
  o.out_dir = "out";
  put(env, "../up/e.xls", doc);  // plain names to the memory env
  put(env, "/abs/f.xls", doc);
  const batch_run r = run_whole_batch(o, env);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  for (const char* made : {"out/top/a/b/c.clean.xls", "out/top/d.clean.xls", "out/up/e.clean.xls",
                           "out/abs/f.clean.xls"}) {
    const auto* c = env.files.find(made);
    ASSERT_NE(c, nullptr) << made;
    EXPECT_EQ(*c, run_rcdrop("x.xls", &doc, &list).output);
  }
  EXPECT_EQ(env.files.find("top/d.clean.xls"), nullptr);
}

TEST(scheduler, a_list_file_that_cannot_be_read_starts_nothing) {
  locked_env env;
  put(env, "a.xls", document_of(listed_book()));
  env.files.others.insert("dir.ini");
  for (const char* name : {"missing.ini", "dir.ini"}) {
    batch::options o = options_for({"a.xls"}, false, 1);
    o.list_file = name;
    const batch_run r = run_whole_batch(o, env);
    // Status 2 sets a batch that never began apart from status 1, where some workbooks were not
    // cleaned. Standard error is compared whole, so no summary line may follow.
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("rcdrop-batch: cannot read the list file: ") + name + "\n");
    EXPECT_EQ(env.files.find("a.clean.xls"), nullptr);
  }
}

TEST(scheduler, a_full_disk_in_one_worker_while_the_others_finish) {
  locked_env env;
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back("w" + std::to_string(i) + ".xls");
    put(env, paths.back(), document_of(long_book()));
  }
  env.files.put("list.ini", list);
  // The third workbook's output meets a disk that is full past 20 000 bytes.
  fault_env full(env.direct());
  full.set_disk_limit(20000);
  // Only the output of w2 goes through the limited disk; null leaves the others on the env's own
  // files. At some 100 KB the output passes the limit midway, after part of it has been written.
  env.route_create = [&](const std::string& path) -> files::file_env* {
    return path == "w2.clean.xls" ? &full : nullptr;
  };
  const batch_run r = run_whole_batch(options_for(paths, false, 3), env);
  EXPECT_EQ(r.exit_status, 1);
  const auto blocks = blocks_of(r.out);
  ASSERT_EQ(blocks.size(), 5u);
  const bytes long_doc = document_of(long_book());
  const single_run alone = run_rcdrop("w.xls", &long_doc, &list);
  for (int i = 0; i < 5; ++i) {
    const auto* c = env.files.find("w" + std::to_string(i) + ".clean.xls");
    if (i == 2) {
      // A failed write is reported with the same words as a failed read, and the part already
      // written must not remain.
      EXPECT_EQ(blocks[i].second.rfind("read biff error.\n", 0), 0u) << blocks[i].second;
      EXPECT_EQ(c, nullptr);
    } else {
      EXPECT_EQ(blocks[i].second, alone.report);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(*c, alone.output);
    }
  }
  EXPECT_EQ(env.under_way(), 0);
  EXPECT_NE(r.err.find("4 cleaned, 1 not cleaned (1 copy failed)"), std::string::npos) << r.err;
}

// Waits for a flag that another worker sets: an event, not a time.
class latch {
 public:
  // The flag is never cleared, so a latch serves once, and a wait that comes after set returns at
  // once. That is why neither worker needs to arrive first.
  void set() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

TEST(scheduler, a_stop_lets_the_workbooks_under_way_finish_and_starts_no_other) {
  for (unsigned jobs : {1u, 2u}) {
    locked_env env;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
      paths.push_back("s" + std::to_string(i) + ".xls");
      put(env, paths.back(), document_of(long_book()));
    }
    env.files.put("list.ini", list);
    stop_control control;
    latch second_under_way;
    latch stop_asked;
    // A workbook may be read in many calls, and on_read runs for each. The exchange lets only the
    // first call for the chosen path act.
    std::atomic<bool> asked{false};
    std::atomic<bool> held{false};
    // One worker: the stop comes while s1 is read. Two: while s0 is read,
    // once the other worker is reading s1, which waits for it there.
    env.on_read = [&](const std::string& path) {
      // With two workers, s1 announces itself and is held, s0 waits for that and then asks for the
      // stop. Both are then surely under way at the stop, so exactly two are cleaned, as with one
      // worker, where s0 is done and s1 is being read.
      if (jobs == 2 && path == "s1.xls" && !held.exchange(true)) {
        second_under_way.set();
        stop_asked.wait();
      }
      if (path == (jobs == 1 ? "s1.xls" : "s0.xls") && !asked.exchange(true)) {
        if (jobs == 2) second_under_way.wait();
        // The stop must be asked for before the other worker is let go. In the reverse order that
        // worker could finish s1 and take s2 before the stop was seen, and the count of cleaned
        // workbooks would vary.
        control.request_stop();
        stop_asked.set();
      }
    };
    batch::options o = options_for(paths, false, jobs);
    o.json = true;
    const batch_run r = run_whole_batch(o, env, control);
    EXPECT_EQ(r.exit_status, 1);
    std::vector<std::string> statuses;
    // The searched text is 10 characters long, so the status word starts at at + 10 and ends
    // before the next quote.
    for (std::size_t at = r.out.find("\"status\":\""); at != std::string::npos;
         at = r.out.find("\"status\":\"", at + 1)) {
      statuses.push_back(r.out.substr(at + 10, r.out.find('"', at + 10) - at - 10));
    }
    // Workbooks that were not started still get a line each, in their places, so the output
    // accounts for every input.
    EXPECT_EQ(statuses, (std::vector<std::string>{"cleaned", "cleaned", "stopped", "stopped",
                                                  "stopped", "stopped"}))
        << r.out;
    EXPECT_NE(r.out.find("\"messages\":[\"stopped before this workbook.\"]"), std::string::npos);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(env.files.find("s" + std::to_string(i) + ".clean.xls") != nullptr, i < 2) << i;
    }
    EXPECT_EQ(env.under_way(), 0);
    EXPECT_NE(r.err.find("2 cleaned, 4 not cleaned (4 stopped)"), std::string::npos) << r.err;
  }
}

TEST(scheduler, nothing_found_is_nothing_left_undone) {
  locked_env env;
  env.files.put("d/readme.txt", "x");
  // The directory holds no workbook, so there is nothing to report and nothing has failed: the
  // status is 0 even with four jobs asked for.
  const batch_run r = run_whole_batch(options_for({"d"}, true, 4), env);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  // Only the start of the summary is compared, and it has no reasons in parentheses after "0 not
  // cleaned". What follows the sizes is left open.
  EXPECT_EQ(r.err.rfind("rcdrop-batch: 0 cleaned, 0 not cleaned, 0.0 MB in, 0.0 MB out, ", 0), 0u);
}

}  // namespace
}  // namespace rcdrop::test
