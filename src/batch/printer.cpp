#include "batch/printer.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "run/messages.h"

namespace rcdrop::batch {

namespace {

// How the summary says each reason a workbook was not cleaned.
const char* const status_words[run::workbook_status_count] = {
    "cleaned",           "copy failed",  "not found",    "open error",
    "open stream error", "create error", "output taken", "stopped"};

void append_types(std::string& out, const type_table& table) {
  static const char digits[] = "0123456789ABCDEF";
  out += '[';
  bool first = true;
  for (int t = 0; t < 256; ++t) {
    if (!table.test(static_cast<std::uint8_t>(t))) continue;
    if (!first) out += ',';
    first = false;
    out += '"';
    out += digits[t >> 4];
    out += digits[t & 0xF];
    out += '"';
  }
  out += ']';
}

std::string format(const char* f, double a) {
  char text[64];
  std::snprintf(text, sizeof text, f, a);
  return text;
}

std::string megabytes(std::uint64_t bytes) {
  return format("%.1f MB", static_cast<double>(bytes) / 1e6);
}

}  // namespace

const char* const stopped_line = "stopped before this workbook.";

std::string output_taken_line(const std::string& output) {
  return "output taken by another workbook: " + run::printable_text(output);
}

std::string text_block(const workbook_outcome& w) {
  std::string out = "== " + run::printable_text(*w.input) + "\n" + *w.report;
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

std::string json_line(const workbook_outcome& w, const type_table* targets, text_form form) {
  static const type_table none;
  std::string out = "{\"input\":";
  append_json_string(out, *w.input, form);
  out += ",\"output\":";
  if (w.output != nullptr) {
    append_json_string(out, *w.output, form);
  } else {
    out += "null";
  }
  out += ",\"status\":\"";
  out += run::status_name(w.status);
  out += "\",\"messages\":[";
  const std::vector<std::string>& lines = *w.messages;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, lines[i], form);
  }
  const bool copied = w.result != nullptr && w.result->ended == run::run_message::none;
  out += "],\"seen\":";
  append_types(out, copied ? w.result->copy.seen_types : none);
  out += ",\"target\":";
  if (targets != nullptr) {
    append_types(out, *targets);
  } else {
    out += "null";
  }
  out += ",\"deleted\":";
  append_types(out, copied ? w.result->copy.deleted_types : none);
  out += ",\"not_transferred\":[";
  if (w.result != nullptr) {
    for (std::size_t i = 0; i < w.result->not_transferred.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, w.result->not_transferred[i]);
    }
  }
  out += "],\"bytes_in\":";
  out += std::to_string(w.result != nullptr ? w.result->input_size : 0);
  out += ",\"bytes_out\":";
  out += std::to_string(w.result != nullptr ? w.result->output_size : 0);
  out += "}\n";
  return out;
}

std::string progress_line(std::size_t done, std::size_t found, std::uint64_t bytes_done,
                          std::uint64_t bytes_total, double seconds) {
  std::string out =
      "rcdrop-batch: " + std::to_string(done) + " of " + std::to_string(found) + " workbooks";
  if (seconds <= 0 || bytes_done == 0) return out;
  const double rate = static_cast<double>(bytes_done) / seconds;
  out += ", " + format("%.1f MB/s", rate / 1e6);
  if (bytes_total > bytes_done) {
    const double left = static_cast<double>(bytes_total - bytes_done) / rate;
    out += left < 120 ? format(", %.0f s left", std::ceil(left))
                      : format(", %.0f min left", std::ceil(left / 60));
  }
  return out;
}

// The line is drawn over itself and cleared with spaces, which every
// terminal and console understands.
void progress_display::draw(const std::string& line) {
  std::string text = "\r" + line;
  if (line.size() < drawn_) text.append(drawn_ - line.size(), ' ');
  std::fputs(text.c_str(), terminal_);
  std::fflush(terminal_);
  drawn_ = line.size();
}

void progress_display::erase() {
  if (drawn_ == 0) return;
  const std::string blank = "\r" + std::string(drawn_, ' ') + "\r";
  std::fputs(blank.c_str(), terminal_);
  std::fflush(terminal_);
  drawn_ = 0;
}

std::string summary_line(const status_counts& counts, std::uint64_t bytes_in,
                         std::uint64_t bytes_out, double seconds) {
  std::size_t not_cleaned = 0;
  std::string reasons;
  for (std::size_t s = 1; s < run::workbook_status_count; ++s) {
    if (counts[s] == 0) continue;
    not_cleaned += counts[s];
    reasons += reasons.empty() ? " (" : ", ";
    reasons += std::to_string(counts[s]) + " " + status_words[s];
  }
  if (!reasons.empty()) reasons += ")";
  return "rcdrop-batch: " + std::to_string(counts[0]) + " cleaned, " + std::to_string(not_cleaned) +
         " not cleaned" + reasons + ", " + megabytes(bytes_in) + " in, " + megabytes(bytes_out) +
         " out, " + format("%.1f s", seconds) + "\n";
}

void print_input_problems(std::FILE* err, const std::vector<input_problem>& problems,
                          path_style style) {
  const std::string longest = std::to_string(longest_path(style));
  for (const input_problem& p : problems) {
    const std::string line = std::to_string(p.line);
    if (p.kind == input_problem_kind::holds_nul) {
      std::fprintf(err, "rcdrop-batch: standard input, line %s: a NUL in the path, not taken\n",
                   line.c_str());
    } else if (style == path_style::windows) {
      std::fprintf(err,
                   "rcdrop-batch: standard input, line %s: a path longer than %s characters, "
                   "not taken\n",
                   line.c_str(), longest.c_str());
    } else {
      std::fprintf(err,
                   "rcdrop-batch: standard input, line %s: a path longer than %s bytes, not "
                   "taken\n",
                   line.c_str(), longest.c_str());
    }
  }
  std::fflush(err);
}

}  // namespace rcdrop::batch
