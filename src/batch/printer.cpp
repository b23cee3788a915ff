/*
 * Turns the outcome of each workbook into text, and the batch's running and final counts into its
 * progress and summary lines. text_block and json_line append a workbook_outcome to a report_text:
 * with a job, its messages come through the run's writers, without one, the batch's own line
 * stands in. They only build the report, and the caller writes its pieces out. The functions given
 * a FILE print at once, as does progress_display, whose draw and erase share the length last
 * drawn.
 */
#include "batch/printer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "run/messages.h"
#include "run/text_sink.h"

namespace rcdrop::batch {

namespace {

// How the summary says each reason a workbook was not cleaned.
const char* const status_words[run::workbook_status_count] = {
    "cleaned",           "copy failed",  "not found",    "open error",
    "open stream error", "create error", "output taken", "stopped"};

// Writes the types set in the table as two-digit hex strings in ascending order, so 0x0A and 0x9F
// give ["0A","9F"] and an empty table gives []. The counter is an int because an 8-bit one would
// wrap at 255 and never end the loop.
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

// f must hold exactly one conversion, for a double. The result is cut at 63 characters, which the
// short formats used here leave ample room for.
std::string format(const char* f, double a) {
  char text[64];
  std::snprintf(text, sizeof text, f, a);
  return text;
}

// Decimal megabytes, not 1024-based: 19,400,000 bytes give "19.4 MB".
std::string megabytes(std::uint64_t bytes) {
  return format("%.1f MB", static_cast<double>(bytes) / 1e6);
}

}  // namespace

// The status is used directly as an index, so the words in the table must stand in the order of
// the enum's values.
const char* status_word(run::workbook_status status) {
  return status_words[static_cast<std::size_t>(status)];
}

const char* const stopped_line = "stopped before this workbook.";

// Fills the last piece before opening another: with 60 KiB in it, an append of 10 KiB puts 4 KiB
// there and 6 KiB in a new piece. Empty input adds no piece.
void report_text::append(const char* data, std::size_t size) {
  // A piece grows as a string does up to this, then another begins.
  constexpr std::size_t piece = 64 * 1024;
  while (size > 0) {
    if (pieces_.empty() || pieces_.back().size() >= piece) {
      pieces_.emplace_back();
      // Only pieces after the first get their full room at once, so a short report doesn't hold 64
      // KiB.
      if (pieces_.size() > 1) pieces_.back().reserve(piece);
    }
    std::string& last = pieces_.back();
    // The check above leaves the last piece with room, so at least one byte is taken and the loop
    // ends.
    const std::size_t taken = std::min(size, piece - last.size());
    last.append(data, taken);
    size_ += taken;
    data += taken;
    size -= taken;
  }
}

// Counts capacity rather than length, since the scheduler limits waiting reports by the memory
// they occupy. It adds this figure when a report is done and subtracts it when the report is
// taken, so the text must not change in between.
std::size_t report_text::held() const {
  std::size_t bytes = pieces_.capacity() * sizeof(std::string);
  for (const std::string& p : pieces_) bytes += p.capacity();
  return bytes;
}

std::string report_text::joined() const {
  std::string all;
  all.reserve(size_);
  for (const std::string& p : pieces_) all += p;
  return all;
}

std::string output_taken_line(const std::string& output) {
  return "output taken by another workbook: " + run::printable_text(output);
}

void text_block(const workbook_outcome& w, report_text& out) {
  out.append("== ");
  out.append(run::printable_text(*w.input));
  out.append("\n", 1);
  // Without a job, line must be set; with one, result must be set too, as both are dereferenced
  // unchecked.
  if (w.job == nullptr) {
    out.append(*w.line);
    out.append("\n", 1);
    return;
  }
  // The lambda captures nothing so that it can serve as a plain function pointer; the report
  // reaches it through the context argument.
  run::text_sink sink(
      [](void* context, const char* data, std::size_t size) {
        static_cast<report_text*>(context)->append(data, size);
      },
      &out);
  run::write_run_text(*w.job, *w.result, sink);
}

namespace {

struct json_messages {
  report_text& out;
  text_form form;
  bool first = true;
  std::string item;  // one line's JSON, made before it is appended
};

// Called once for each message. item is cleared rather than made anew, so its memory serves the
// next line too.
void append_json_message(void* context, const std::string& line) {
  json_messages& m = *static_cast<json_messages*>(context);
  m.item.clear();
  if (!m.first) m.item += ',';
  m.first = false;
  append_json_string(m.item, line, m.form);
  m.out.append(m.item);
}

}  // namespace

void json_line(const workbook_outcome& w, const type_table* targets, text_form form,
               report_text& out) {
  static const type_table none;
  std::string part = "{\"input\":";
  append_json_string(part, *w.input, form);
  part += ",\"output\":";
  if (w.output != nullptr) {
    append_json_string(part, *w.output, form);
  } else {
    part += "null";
  }
  part += ",\"status\":\"";
  part += run::status_name(w.status);
  part += "\",\"messages\":[";
  // What is built so far must go out before the messages, because they are appended to out
  // directly and not to part.
  out.append(part);
  json_messages messages{out, form, true, std::string()};
  if (w.job != nullptr) {
    run::for_each_message(*w.job, *w.result, append_json_message, &messages);
  } else {
    append_json_message(&messages, *w.line);
  }
  // The type tables are taken from the result only when the run ended with no message of failure;
  // otherwise both lists are written as [].
  const bool copied = w.result != nullptr && w.result->ended == run::run_message::none;
  part = "],\"seen\":";
  append_types(part, copied ? w.result->copy.seen_types : none);
  part += ",\"target\":";
  if (targets != nullptr) {
    append_types(part, *targets);
  } else {
    part += "null";
  }
  part += ",\"deleted\":";
  append_types(part, copied ? w.result->copy.deleted_types : none);
  part += ",\"not_transferred\":[";
  out.append(part);
  if (w.result != nullptr) {
    for (std::size_t i = 0; i < w.result->not_transferred.size(); ++i) {
      part.clear();
      if (i > 0) part += ',';
      append_json_string(part, w.result->not_transferred[i]);
      out.append(part);
    }
  }
  part = "]";
  // The key appears only when leaving out was asked for, and is then present even without a
  // result, as [].
  if (w.left_out_asked) {
    part += ",\"left_out\":[";
    const std::size_t count = w.result != nullptr ? w.result->left_out.size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) part += ',';
      append_json_string(part, w.result->left_out[i]);
    }
    part += ']';
  }
  part += ",\"bytes_in\":";
  part += std::to_string(w.result != nullptr ? w.result->input_size : 0);
  part += ",\"bytes_out\":";
  part += std::to_string(w.result != nullptr ? w.result->output_size : 0);
  part += "}\n";
  out.append(part);
}

// For 50 MB of 80 MB done in 10 s, the rate is 5.0 MB/s and the remaining 30 MB give "6 s left".
std::string progress_line(std::size_t done, std::size_t found, std::uint64_t bytes_done,
                          std::uint64_t bytes_total, double seconds) {
  std::string out =
      "rcdrop-batch: " + std::to_string(done) + " of " + std::to_string(found) + " workbooks";
  // No rate can be given yet, and a zero here would end up as a divisor below.
  if (seconds <= 0 || bytes_done == 0) return out;
  const double rate = static_cast<double>(bytes_done) / seconds;
  out += ", " + format("%.1f MB/s", rate / 1e6);
  // The subtraction is unsigned and would wrap if more was read than the search had counted.
  if (bytes_total > bytes_done) {
    const double left = static_cast<double>(bytes_total - bytes_done) / rate;
    // Both forms round up, so 130 s is shown as 3 min and unfinished work never as 0 s.
    out += left < 120 ? format(", %.0f s left", std::ceil(left))
                      : format(", %.0f min left", std::ceil(left / 60));
  }
  return out;
}

// The line is drawn over itself and cleared with spaces, which every
// terminal and console understands.
void progress_display::draw(const std::string& line) {
  std::string text = "\r" + line;
  // Covers the tail of a longer earlier line: after 40 characters, a line of 35 gets five spaces.
  if (line.size() < drawn_) text.append(drawn_ - line.size(), ' ');
  std::fputs(text.c_str(), terminal_);
  std::fflush(terminal_);
  drawn_ = line.size();
}

// Does nothing when no line stands, so it can be called before each report, and no control
// characters go to a stream that was never drawn on. The last carriage return leaves the cursor at
// the line's start.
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
  // Slot 0 counts the cleaned workbooks, so the reasons start at 1. Counts of 1 "copy failed" and
  // 1 "not found" build " (1 copy failed, 1 not found)", and with no failures the parentheses are
  // left out.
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

// Any kind other than holds_nul is reported as a path too long, its limit given in characters for
// Windows paths and in bytes for the others.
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

void say_unreported(std::FILE* err, const std::string& path) {
  // printable_text builds a string and may throw when memory is short; the bytes are then written
  // one by one below, with no string made.
  try {
    const std::string shown = run::printable_text(path);
    std::fprintf(err, "rcdrop-batch: no memory for the report of %s\n", shown.c_str());
    return;
  } catch (...) {
  }
  std::fputs("rcdrop-batch: no memory for the report of ", err);
  for (const char byte : path) {
    // Where char is signed, a byte such as 0xC3 would be negative and fail to print as \xC3.
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F) {
      std::fputc(c, err);
    } else {
      // Room for the backslash, the x, two digits and the closing NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      std::fputs(escape, err);
    }
  }
  std::fputc('\n', err);
}

void say_reports_lost(std::FILE* err) {
  std::fprintf(err, "rcdrop-batch: standard output could not be written: reports were lost\n");
}

}  // namespace rcdrop::batch
