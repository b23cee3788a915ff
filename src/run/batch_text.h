// What the batch prints: each workbook's block of text or JSON line, the
// progress line and the summary. Plain functions of what happened.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "run/batch_json.h"
#include "run/clean_workbook.h"
#include "type_table.h"

namespace rcdrop::run {

enum class batch_status : unsigned char {
  cleaned,
  copy_failed,        // the copy stopped early ("read biff error.")
  not_found,          // rcdrop's "not found:"
  open_error,         // "open error:"
  open_stream_error,  // "open stream error:"
  create_error,       // "create output_file error." or "create stream error."
  output_taken,       // another workbook of the batch is bound for the output, or is it
  stopped,            // not started: the batch was asked to stop
};
constexpr std::size_t batch_status_count = 8;
using status_counts = std::array<std::size_t, batch_status_count>;

// The status's name in the JSON lines ("copy_failed").
const char* json_name(batch_status s);

// What a workbook of the batch came to. result is null for one that was not
// cleaned at all (output taken, stopped); report is the text rcdrop would
// print, or the batch's own line for those.
struct workbook_outcome {
  const std::string* input = nullptr;
  const std::string* output = nullptr;  // null when none was put in place
  batch_status status = batch_status::stopped;
  const std::string* report = nullptr;
  const workbook_result* result = nullptr;
};

// The batch's own lines for a workbook it did not clean.
std::string output_taken_line(const std::string& output);
extern const char* const stopped_line;

// The status of a workbook that went through clean_workbook.
batch_status status_of(const workbook_result& result);

// "== PATH\n" and the report.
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

// "rcdrop-batch: 1998 cleaned, 2 not cleaned (1 copy failed, 1 not found),
// 19.4 MB in, 18.9 MB out, 0.3 s\n"
std::string summary_line(const status_counts& counts, std::uint64_t bytes_in,
                         std::uint64_t bytes_out, double seconds);

}  // namespace rcdrop::run
