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

// What a workbook of the batch came to. result is null for one that was not
// cleaned at all (output taken, stopped); messages are its message lines
// (workbook_messages), or the batch's own line for those; report is the
// text rcdrop would print (or that line), for the text block.
struct workbook_outcome {
  const std::string* input = nullptr;
  const std::string* output = nullptr;  // null when none was put in place
  run::workbook_status status = run::workbook_status::stopped;
  const std::vector<std::string>* messages = nullptr;
  const std::string* report = nullptr;
  const run::workbook_result* result = nullptr;
};

// The batch's own lines for a workbook it did not clean (the output's path
// as printable_text shows it).
std::string output_taken_line(const std::string& output);
extern const char* const stopped_line;

// "== PATH\n" (the path as printable_text shows it) and the report.
std::string text_block(const workbook_outcome& w);

// One JSON object on one line, "\n" at its end. targets is null with
// --delete-all.
std::string json_line(const workbook_outcome& w, const type_table* targets, text_form form);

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

// "rcdrop-batch: 1998 cleaned, 2 not cleaned (1 copy failed, 1 not found),
// 19.4 MB in, 18.9 MB out, 0.3 s\n"
std::string summary_line(const status_counts& counts, std::uint64_t bytes_in,
                         std::uint64_t bytes_out, double seconds);

// Standard input's lines refused, each on its own line of err.
void print_input_problems(std::FILE* err, const std::vector<input_problem>& problems,
                          path_style style);

}  // namespace rcdrop::batch
