// The survey's text and JSON: every line a survey prints, in one place.
#include <cstdarg>
#include <cstdio>

#include "batch/survey.h"
#include "filter/biff_format.h"
#include "run/messages.h"
#include "run/record_names.h"

namespace rcdrop::batch {

namespace {

// What a choice does with a byte's records.
const char* byte_fate(std::uint8_t byte, const survey_choice& choice) {
  if (byte == filter::biff::continue_low) return "follows";  // it goes with the record before it
  return choice.targets->test(byte) ? "delete" : "keep";
}

const char* element_fate_word(run::element_fate fate) {
  switch (fate) {
    case run::element_fate::stays_behind:
      return "stays behind";
    case run::element_fate::left_out:
      return "left out";
    case run::element_fate::handed_over:
    case run::element_fate::workbook:
      break;
  }
  return "copied";
}

const char* element_fate_name(run::element_fate fate) {
  switch (fate) {
    case run::element_fate::stays_behind:
      return "stays_behind";
    case run::element_fate::left_out:
      return "left_out";
    case run::element_fate::handed_over:
    case run::element_fate::workbook:
      break;
  }
  return "copied";
}

std::string format(const char* f, ...) {
  char text[160];
  va_list args;
  va_start(args, f);
  std::vsnprintf(text, sizeof text, f, args);
  va_end(args);
  return text;
}

// Counts as decimal text, right-aligned in width: std::to_string, whatever
// the C library's printf makes of 64-bit conversions.
std::string num(std::uint64_t n, std::size_t width = 0) {
  std::string text = std::to_string(n);
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? "0.0%" : format("%.1f%%", 100.0 * static_cast<double>(part) / whole);
}

std::string type_name(std::uint16_t type) {
  const char* name = run::name_of_record(type);
  return format("0x%04X", type) + (name != nullptr ? std::string(" ") + name : std::string());
}

bool marks(const survey_choice& choice) {
  return choice.targets != nullptr || choice.leave_out_asked;
}

}  // namespace

std::string survey_text(const survey_totals& totals, const survey_choice& choice,
                        const std::vector<unread_workbook>& unread) {
  const bool marked = choice.targets != nullptr;
  std::string out = "survey: " + num(totals.read) + " workbooks read, " + num(unread.size()) +
                    " not read; " + num(totals.file_bytes) + " bytes of files, " +
                    num(totals.stream_bytes) + " of Workbook streams, " + num(totals.record_bytes) +
                    " of records\n\n";
  out += marked ? "byte workbooks   records       bytes  choice   types\n"
                : "byte workbooks   records       bytes  types\n";
  for (const type_row& r : type_rows(totals)) {
    out += format("%02X   ", r.byte) + num(r.workbooks, 9) + " " + num(r.records, 9) + " " +
           num(r.bytes, 11) + "  ";
    if (marked) out += format("%-7s  ", byte_fate(r.byte, choice));
    for (std::size_t i = 0; i < r.types.size(); ++i) {
      out += (i > 0 ? ", " : "") + type_name(r.types[i]);
    }
    out += "\n";
  }
  out += "\nelements beside the Workbook stream:\n";
  out += "workbooks       bytes  copy          name\n";
  for (const element_row& e : element_rows(totals)) {
    out += num(e->second.workbooks, 9) + " " + num(e->second.bytes, 11) +
           format("  %-12s  ", element_fate_word(e->second.fate));
    out += run::element_name_text(e->first) + (e->second.storage ? "/" : "") + "\n";
  }
  if (marks(choice)) {
    const std::uint64_t records = records_saved(totals);
    const std::uint64_t past_end = past_end_saved(totals);
    const std::uint64_t elements = elements_saved(totals);
    const std::uint64_t all = records + past_end + elements;
    out += "\nwould delete " + num(records) + " bytes of records, " +
           percent(records, totals.record_bytes) + " of the records' " + num(totals.record_bytes) +
           "\n";
    out += "would drop " + num(past_end) + " bytes past the Workbook streams' last EOF\n";
    out += "would leave out " + num(elements) + " bytes of elements\n";
    out += "would save " + num(all) + " bytes, " + percent(all, totals.file_bytes) +
           " of the files' " + num(totals.file_bytes) + "\n";
  }
  if (!unread.empty()) out += "\nnot read:\n";
  for (const unread_workbook& w : unread) {
    out += "== " + run::printable_text(w.input) + "\n";
    for (const std::string& line : w.messages) out += line + "\n";
  }
  return out;
}

std::string survey_json(const survey_totals& totals, const survey_choice& choice,
                        const std::vector<unread_workbook>& unread, text_form form) {
  const bool marked = choice.targets != nullptr;
  std::string out = "{\"read\":" + num(totals.read) + ",\"not_read\":" + num(unread.size()) +
                    ",\"file_bytes\":" + num(totals.file_bytes) +
                    ",\"stream_bytes\":" + num(totals.stream_bytes) +
                    ",\"record_bytes\":" + num(totals.record_bytes) + ",\"types\":[";
  bool first = true;
  for (const type_row& r : type_rows(totals)) {
    out += first ? "" : ",";
    first = false;
    out += format("{\"byte\":\"%02X\",\"names\":[", r.byte);
    for (std::size_t i = 0; i < r.types.size(); ++i) {
      const char* name = run::name_of_record(r.types[i]);
      out += format("%s{\"type\":\"0x%04X\",\"name\":", i > 0 ? "," : "", r.types[i]);
      out += name != nullptr ? format("\"%s\"}", name) : std::string("null}");
    }
    out += "],\"workbooks\":" + num(r.workbooks) + ",\"records\":" + num(r.records) +
           ",\"bytes\":" + num(r.bytes) + ",\"choice\":";
    out += marked ? format("\"%s\"}", byte_fate(r.byte, choice)) : std::string("null}");
  }
  out += "],\"elements\":[";
  first = true;
  for (const element_row& e : element_rows(totals)) {
    out += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    append_json_string(out, e->first);
    out += format(",\"kind\":\"%s\",\"workbooks\":", e->second.storage ? "storage" : "stream") +
           num(e->second.workbooks) + ",\"bytes\":" + num(e->second.bytes) +
           format(",\"copy\":\"%s\"}", element_fate_name(e->second.fate));
  }
  out += "],\"saved\":";
  if (marks(choice)) {
    out += "{\"records\":" + num(records_saved(totals)) +
           ",\"past_end\":" + num(past_end_saved(totals)) +
           ",\"elements\":" + num(elements_saved(totals)) + "}";
  } else {
    out += "null";
  }
  out += ",\"unread\":[";
  for (std::size_t i = 0; i < unread.size(); ++i) {
    out += i > 0 ? ",{\"input\":" : "{\"input\":";
    append_json_string(out, unread[i].input, form);
    out += format(",\"status\":\"%s\",\"messages\":[", run::status_name(unread[i].status));
    for (std::size_t m = 0; m < unread[i].messages.size(); ++m) {
      if (m > 0) out += ',';
      append_json_string(out, unread[i].messages[m], form);
    }
    out += "]}";
  }
  out += "]}\n";
  return out;
}

std::string survey_summary_line(const status_counts& counts, std::uint64_t bytes_in,
                                double seconds) {
  std::size_t not_read = 0;
  std::string reasons;
  for (std::size_t s = 1; s < run::workbook_status_count; ++s) {
    if (counts[s] == 0) continue;
    not_read += counts[s];
    reasons += reasons.empty() ? " (" : ", ";
    reasons += std::to_string(counts[s]) + " " + status_word(static_cast<run::workbook_status>(s));
  }
  if (!reasons.empty()) reasons += ")";
  return "rcdrop-batch: " + num(counts[0]) + " read, " + num(not_read) + " not read" + reasons +
         format(", %.1f MB in, %.1f s\n", static_cast<double>(bytes_in) / 1e6, seconds);
}

}  // namespace rcdrop::batch
