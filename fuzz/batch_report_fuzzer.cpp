// Fuzz target: the batch's path handling and printers on any bytes. A path
// (and an out-dir) is named as the batch names its output, and a workbook's
// outcome, with any element names, is printed as the text block and as the
// JSON line. No file is touched.
//
// Input layout:
//   byte 0      bit 0 Windows path rules; bit 1 names as the Windows build
//               carries them (wide_names); bit 2 an out-dir; bit 3 the
//               output in place; bit 4 --delete-all; bits 5-7 what ended the
//               run (0 none, 1-5 the messages of a workbook; 6 output
//               taken, 7 stopped: the batch's own lines);
//   byte 1      bit 0 the copy's clean end; bit 1 encrypted; bits 2-5 why
//               the copy stopped; bits 6-7 unused;
//   byte 2      length L of the out-dir, then L bytes;
//   byte        length M of the input path, then M bytes;
//   the rest    element names not handed over: a length N, then N UTF-16
//               code units (two bytes each), again and again.
//
// Checked besides the sanitizers:
//   - the output is never the input, and never lands outside its folder:
//     beside the input, in the input's folder; under an out-dir, below it
//     with no ".." part;
//   - the JSON line is one line of valid JSON (checked here by a small
//     validator) whose keys are the schema's in order, and its input
//     string gives the path's bytes back (bytes form);
//   - the text holds no control character but its line ends, only valid
//     UTF-8, and one "== " line.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/paths.h"
#include "batch/printer.h"
#include "fuzz_common.h"
#include "json_validator.h"
#include "run/clean_workbook.h"
#include "run/workbook_text.h"

namespace {

using namespace rcdrop;
using namespace rcdrop::batch;

struct reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text() {
    std::size_t n = byte();
    if (n > size - at) n = size - at;
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
  bool more() const { return at < size; }
};

bool is_separator(char c, path_style style) {
  return c == '/' || (style == path_style::windows && c == '\\');
}

// The parts of text between separators.
std::vector<std::string> parts_between(const std::string& text, path_style style) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (is_separator(c, style)) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void check_output(const std::string& input, const std::string& out_dir, const std::string& output,
                  path_style style) {
  RCDROP_FUZZ_CHECK(output_key(output, style) != output_key(input, style));
  if (out_dir.empty()) {
    // The input less a last ".xls", in any case, then ".clean.xls".
    RCDROP_FUZZ_CHECK(ends_with(output, ".clean.xls"));
    const std::string kept = output.substr(0, output.size() - 10);
    RCDROP_FUZZ_CHECK(input.compare(0, kept.size(), kept) == 0);
    RCDROP_FUZZ_CHECK(input.size() - kept.size() <= 4);
    return;
  }
  RCDROP_FUZZ_CHECK(output.compare(0, out_dir.size(), out_dir) == 0);
  const std::string below = output.substr(out_dir.size());
  if (below.empty()) return;
  const char last = out_dir.back();
  RCDROP_FUZZ_CHECK(is_separator(below[0], style) || is_separator(last, style) ||
                    (style == path_style::windows && last == ':'));
  for (const std::string& part : parts_between(below, style)) RCDROP_FUZZ_CHECK(part != "..");
}

void check_json(const std::string& line, const std::string& input, text_form form) {
  RCDROP_FUZZ_CHECK(!line.empty() && line.back() == '\n');
  RCDROP_FUZZ_CHECK(line.find('\n') == line.size() - 1);
  rcdrop::fuzz::json_reader r{line};
  std::vector<std::string> keys;
  std::u16string shown;
  RCDROP_FUZZ_CHECK(r.value(&keys, &shown));
  r.spaces();
  RCDROP_FUZZ_CHECK(r.at == line.size());
  const std::vector<std::string> schema = {"input",    "output",   "status",  "messages",
                                           "seen",     "target",   "deleted", "not_transferred",
                                           "bytes_in", "bytes_out"};
  RCDROP_FUZZ_CHECK(keys == schema);
  // Line separators escaped, so that readers that split there keep the line.
  for (const char* separator : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    RCDROP_FUZZ_CHECK(line.find(separator) == std::string::npos);
  }
  if (form == text_form::bytes) RCDROP_FUZZ_CHECK(rcdrop::fuzz::bytes_of(shown) == input);
}

void check_text(const std::string& text) {
  RCDROP_FUZZ_CHECK(text.compare(0, 3, "== ") == 0);
  RCDROP_FUZZ_CHECK(text.find("\n== ") == std::string::npos);
  RCDROP_FUZZ_CHECK(!text.empty() && text.back() == '\n');
  std::string copy = text;
  rcdrop::fuzz::json_reader r{copy};
  while (r.at < copy.size()) {
    if (copy[r.at] == '\n') {
      ++r.at;
      continue;
    }
    std::uint32_t c = 0;
    RCDROP_FUZZ_CHECK(r.utf8(c));
    RCDROP_FUZZ_CHECK(c >= 0x20 && !(c >= 0x7F && c < 0xA0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader in{data, size};
  const unsigned flags = in.byte();
  const unsigned copy_flags = in.byte();
  const path_style style = flags & 1 ? path_style::windows : path_style::posix;
  const text_form form = flags & 2 ? text_form::wide_names : text_form::bytes;
  std::string out_dir = in.text();
  if (!(flags & 4)) out_dir.clear();
  if ((flags & 4) && out_dir.empty()) out_dir = "out";  // the command line takes no empty one
  const std::string input = in.text();
  std::vector<std::u16string> names;
  while (in.more()) {
    const std::size_t units = in.byte();
    std::u16string name;
    for (std::size_t i = 0; i < units && in.more(); ++i) {
      const std::uint8_t low = in.byte();
      name += static_cast<char16_t>(low | (in.byte() << 8));
    }
    names.push_back(std::move(name));
  }

  // A workbook found is a file: its path ends in a name, never in a
  // separator, "." or "..", nor in a drive alone ("C:", "C:.", "C:..").
  const bool drive = style == path_style::windows && input.size() >= 2 && input[1] == ':' &&
                     ((input[0] >= 'A' && input[0] <= 'Z') || (input[0] >= 'a' && input[0] <= 'z'));
  const std::vector<std::string> input_parts =
      parts_between(drive ? input.substr(2) : input, style);
  const std::string& last = input_parts.back();
  if (last.empty() || last == "." || last == "..") return 0;
  const std::string output =
      out_dir.empty() ? output_beside(input) : output_under(out_dir, input, style);
  check_output(input, out_dir, output, style);

  static const run::run_message endings[] = {run::run_message::none,
                                             run::run_message::not_found,
                                             run::run_message::open_error,
                                             run::run_message::open_stream_error,
                                             run::run_message::create_output_error,
                                             run::run_message::create_stream_error};
  const unsigned ending = flags >> 5;
  run::workbook_result result;
  if (ending < 6) result.ended = endings[ending];
  result.clean_end = copy_flags & 1;
  result.copy.encrypted = copy_flags & 2;
  result.copy.stop = static_cast<filter::filter_stop>(((copy_flags >> 2) & 0xF) % 11);
  result.copy.type = static_cast<std::uint16_t>(size);
  result.copy.length = static_cast<std::uint16_t>(names.size());
  for (std::size_t i = 0; i < size; i += 7) result.copy.seen_types.set(data[i]);
  result.not_transferred = names;
  result.output_in_place = flags & 8;
  result.input_size = size;

  type_table targets;
  for (std::size_t i = 0; i < size; i += 5) targets.set(data[i]);
  const bool delete_all = flags & 16;
  const run::workbook_job job{input.c_str(), input,      output,
                              targets,       delete_all, run::partial_output::discard};
  workbook_outcome w{&input, result.output_in_place ? &output : nullptr,
                     run::workbook_status::cleaned};
  std::string line;
  if (ending == 6) {
    w.status = run::workbook_status::output_taken;
    line = output_taken_line(output);
    w.line = &line;
  } else if (ending == 7) {
    w.status = run::workbook_status::stopped;
    line = stopped_line;
    w.line = &line;
  } else {
    w.status = run::workbook_status_of(result);
    w.job = &job;
    w.result = &result;
  }

  report_text json;
  json_line(w, delete_all ? nullptr : &targets, form, json);
  check_json(json.joined(), input, form);
  report_text text;
  text_block(w, text);
  check_text(text.joined());
  return 0;
}
