// What the batch prints: each workbook's block of text or JSON line, the
// progress line and its drawing on a terminal, and the summary. Plain
// functions of what happened, but for the one display that remembers what
// it drew.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/json_strings.h"
#include "batch/path_reader.h"
#include "run/clean_workbook.h"
#include "run/workbook_text.h"
#include "type_table.h"

namespace rcdrop::batch {

using status_counts = std::array<std::size_t, run::workbook_status_count>;

// A report's text, kept in pieces: making a long one never copies what is
// made so far to grow it, so that it costs its bytes and at most one piece
// beside them.
class report_text {
 public:
  void append(const char* data, std::size_t size);
  void append(const std::string& text) { append(text.data(), text.size()); }
  // Its bytes, and the memory its pieces hold.
  std::size_t size() const { return size_; }
  std::size_t held() const;
  const std::vector<std::string>& pieces() const { return pieces_; }
  std::string joined() const;  // the pieces as one string (the library's line, tests)

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

// What a workbook of the batch came to. A workbook that went through
// clean_workbook has its job and result, whose message lines are made one
// at a time as they are written; one the batch did not clean at all (output
// taken, stopped) has instead the batch's own line.
struct workbook_outcome {
  const std::string* input = nullptr;
  const std::string* output = nullptr;  // null when none was put in place
  run::workbook_status status = run::workbook_status::stopped;
  const run::workbook_job* job = nullptr;
  const run::workbook_result* result = nullptr;
  const std::string* line = nullptr;
  // The batch was asked to leave elements out: the JSON line has "left_out".
  bool left_out_asked = false;
};

// The batch's own lines for a workbook it did not clean (the output's path
// as printable_text shows it).
std::string output_taken_line(const std::string& output);
extern const char* const stopped_line;

// "== PATH\n" (the path as printable_text shows it) and the text rcdrop
// would print for it (or the batch's line).
void text_block(const workbook_outcome& w, report_text& out);

// One JSON object on one line, "\n" at its end. targets is null with
// --delete-all.
void json_line(const workbook_outcome& w, const type_table* targets, text_form form,
               report_text& out);

// "rcdrop-batch: 12 of 2000 workbooks, 3.4 MB/s, 5 s left" (what can be said
// yet).
std::string progress_line(std::size_t done, std::size_t found, std::uint64_t bytes_done,
                          std::uint64_t bytes_total, double seconds);

// Draws are at least a tenth of a second apart.
class progress_pacer {
 public:
  bool due(double seconds) {
    if (drawn_ && seconds - last_ < 0.1) return false;
    drawn_ = true;
    last_ = seconds;
    return true;
  }

 private:
  bool drawn_ = false;
  double last_ = 0;
};

// The progress line on a terminal: drawn over itself, and erased before
// anything else is printed there.
class progress_display {
 public:
  explicit progress_display(std::FILE* terminal) : terminal_(terminal) {}
  void draw(const std::string& line);
  void erase();

 private:
  std::FILE* terminal_;
  std::size_t drawn_ = 0;  // the line's length on the screen
};

// How the summary says a status ("copy failed"), for the survey's summary too.
const char* status_word(run::workbook_status status);

// "rcdrop-batch: 1998 cleaned, 2 not cleaned (1 copy failed, 1 not found),
// 19.4 MB in, 18.9 MB out, 0.3 s\n"
std::string summary_line(const status_counts& counts, std::uint64_t bytes_in,
                         std::uint64_t bytes_out, double seconds);

// Standard input's lines refused, each on its own line of err.
void print_input_problems(std::FILE* err, const std::vector<input_problem>& problems,
                          path_style style);

// On standard error, the path of a workbook that has no report (no memory
// for it): as the other messages show it where there is memory for that,
// else with every byte outside printable ASCII as \xNN, which needs none.
void say_unreported(std::FILE* err, const std::string& path);

// On standard error, after the summary: standard output failed, and the
// reports written to it are lost.
void say_reports_lost(std::FILE* err);

}  // namespace rcdrop::batch
