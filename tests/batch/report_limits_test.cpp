// The reports of a batch between their making and their printing: how many
// bytes of them may wait while the printing is held (a reader that takes
// them slowly), and a report that cannot be made (no memory for it), at
// points the scheduler's settings choose.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "batch/harness.h"
#include "batch/scheduler.h"
#include "kit/biff_records.h"
#include "kit/capture.h"
#include "kit/case_names.h"
#include "kit/documents.h"
#include "kit/locked_env.h"

namespace rcdrop::test {
namespace {

constexpr std::size_t books = 40;

// in/a00.xls to in/a39.xls, all alike: their reports are of one size.
void put_books(locked_env& env, std::size_t count) {
  const bytes doc = document_of(small_book());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "in/a" + std::to_string(i / 10) + std::to_string(i % 10) + ".xls";
    env.files.put(name, doc.data(), doc.size());
  }
}

batch::options json_options(unsigned jobs) {
  batch::options o;
  o.paths = {"in"};
  o.delete_all = true;
  o.jobs = jobs;
  o.json = true;
  o.style = batch::path_style::posix;
  o.form = batch::text_form::bytes;
  return o;
}

// Standard output as a reader that takes nothing until released: every
// write waits for it (unbuffered, so the first report's write waits).
class held_output {
 public:
  held_output() {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* data, std::size_t size) -> ssize_t {
      return static_cast<held_output*>(self)->take(data, size);
    };
    file_ = ::fopencookie(this, "w", io);
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~held_output() { std::fclose(file_); }
  held_output(const held_output&) = delete;
  held_output& operator=(const held_output&) = delete;

  std::FILE* file() { return file_; }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  ssize_t take(const char* data, std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
    text_.append(data, size);
    return static_cast<ssize_t>(size);
  }

  std::FILE* file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::string text_;
};

// What the scheduler says when a worker waits for the printing, and the
// release of the printing then (or once the last report is made, so that a
// batch that never waits still ends).
struct watch {
  held_output out;
  struct hold {
    std::size_t reports;
    std::uint64_t bytes;
  };
  std::mutex mutex;  // the workers call both
  std::vector<hold> holds;
  bool released_at_end = false;

  static void held(void* self, std::size_t reports, std::uint64_t bytes) {
    watch& w = *static_cast<watch*>(self);
    std::lock_guard<std::mutex> lock(w.mutex);
    w.holds.push_back({reports, bytes});
    w.out.release();
  }
  static void making(void* self, std::size_t index) {
    watch& w = *static_cast<watch*>(self);
    std::lock_guard<std::mutex> lock(w.mutex);
    if (index + 1 == books && w.holds.empty()) {
      w.released_at_end = true;
      w.out.release();
    }
  }
};

struct cap_case {
  const char* name;
  unsigned jobs;
  std::uint64_t cap;  // bytes
};

void PrintTo(const cap_case& c, std::ostream* os) { *os << c.name; }

class waiting_reports : public ::testing::TestWithParam<cap_case> {};

TEST_P(waiting_reports, hold_no_more_bytes_than_the_cap_and_a_report_a_worker) {
  const cap_case& c = GetParam();
  locked_env env;
  put_books(env, books);
  const batch::options o = json_options(c.jobs);
  const batch_run unheld = run_whole_batch(o, env);

  watch w;
  batch::scheduler_settings settings;
  settings.bytes = c.cap;
  settings.held = watch::held;
  settings.making_report = watch::making;
  settings.context = &w;
  captured_output err;
  batch::streams streams;
  streams.out = w.out.file();
  streams.err = err.file();
  batch::stop_control control;
  const int status = batch::clean_all(o, env, streams, control, settings);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(w.out.text(), unheld.out) << "every report, in order, as without the cap";
  ASSERT_FALSE(w.holds.empty()) << "no worker waited for the printing";
  EXPECT_FALSE(w.released_at_end);
  for (const watch::hold& h : w.holds) {
    ASSERT_GT(h.reports, 0u);
    const std::uint64_t each = h.bytes / h.reports;  // the reports are alike
    EXPECT_GT(h.bytes, c.cap) << "a worker waited with room left";
    // Each worker took its last workbook while the cap still held.
    EXPECT_LE(h.bytes, c.cap + c.jobs * each) << h.reports << " reports waited";
  }
}

const cap_case cap_cases[] = {
    {"one_worker", 1, 2000},
    {"three_workers", 3, 2000},
    // Every report is larger than the cap: one waits at a time, and the batch goes on.
    {"below_one_report", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(scheduler, waiting_reports, ::testing::ValuesIn(cap_cases), case_name{});

// ---------------------------------------------------------------------------
// A report that cannot be made: the others are printed, standard error
// names the workbook, and the batch fails.

struct unmade_case {
  const char* name;
  bool json;
  std::vector<std::string> paths;
  std::size_t failing;  // the report that cannot be made, by its place
  const char* shown;    // the path standard error names
};

void PrintTo(const unmade_case& c, std::ostream* os) { *os << c.name; }

class unmade_report : public ::testing::TestWithParam<unmade_case> {};

void no_memory_at(void* failing, std::size_t index) {
  if (index == *static_cast<std::size_t*>(failing)) throw std::bad_alloc();
}

// The lines or blocks of out, each with its line end.
std::vector<std::string> parts_of(const std::string& out, bool json) {
  std::vector<std::string> parts;
  const std::string start = json ? "\n" : "\n== ";
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find(start, at);
    end = end == std::string::npos ? out.size() : end + 1;
    parts.push_back(out.substr(at, end - at));
    at = end;
  }
  return parts;
}

TEST_P(unmade_report, is_said_on_standard_error) {
  const unmade_case& c = GetParam();
  locked_env env;
  put_books(env, 3);
  batch::options o = json_options(1);
  o.json = c.json;
  o.paths = c.paths;
  const batch_run whole = run_whole_batch(o, env);

  batch::scheduler_settings settings;
  std::size_t failing = c.failing;
  settings.making_report = no_memory_at;
  settings.context = &failing;
  batch::stop_control control;
  const batch_run r = run_whole_batch(o, env, control, "", settings);
  EXPECT_EQ(r.exit_status, 1);
  std::vector<std::string> expected = parts_of(whole.out, c.json);
  ASSERT_EQ(expected.size(), c.paths.size());
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.failing));
  EXPECT_EQ(parts_of(r.out, c.json), expected);
  EXPECT_EQ(r.err.rfind("rcdrop-batch: no memory for the report of " + std::string(c.shown) +
                            "\nrcdrop-batch: ",
                        0),
            0u)
      << r.err;
}

const unmade_case unmade_cases[] = {
    {"json_first", true, {"in/a00.xls", "in/a01.xls", "in/a02.xls"}, 0, "in/a00.xls"},
    {"json_last", true, {"in/a00.xls", "in/a01.xls", "in/a02.xls"}, 2, "in/a02.xls"},
    {"text_middle", false, {"in/a00.xls", "in/a01.xls", "in/a02.xls"}, 1, "in/a01.xls"},
    {"not_found", true, {"in/a00.xls", "gone.xls", "in/a02.xls"}, 1, "gone.xls"},
};

INSTANTIATE_TEST_SUITE_P(scheduler, unmade_report, ::testing::ValuesIn(unmade_cases), case_name{});

}  // namespace
}  // namespace rcdrop::test
