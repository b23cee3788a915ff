#include "batch/survey.h"

#include <algorithm>
#include <memory>

namespace rcdrop::batch {

void add_to_totals(survey_totals& totals, const filter::record_tally& tally,
                   const run::workbook_result& result) {
  std::uint64_t record_bytes = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    if (tally.records[b] == 0) continue;
    record_bytes += tally.bytes[b];
    ++totals.workbooks[b];
    totals.records.records[b] += tally.records[b];
    totals.records.bytes[b] += tally.bytes[b];
  }
  for (std::size_t i = 0; i < tally.types.size(); ++i) totals.records.types[i] |= tally.types[i];
  // A damaged directory may name an element twice: it counts once a workbook.
  std::vector<const std::u16string*> counted;
  for (const run::element_survey& e : result.elements) {
    survey_totals::element_total& t = totals.elements[e.name];
    t.storage = e.storage;
    t.fate = e.fate;
    t.bytes += e.bytes;
    const auto same = [&e](const std::u16string* n) { return *n == e.name; };
    if (std::none_of(counted.begin(), counted.end(), same)) {
      ++t.workbooks;
      counted.push_back(&e.name);
    }
  }
  ++totals.read;
  totals.file_bytes += result.input_size;
  // What the filter passed lies in the stream, and what it kept among that.
  record_bytes = std::min(record_bytes, result.stream_size);
  totals.stream_bytes += result.stream_size;
  totals.record_bytes += record_bytes;
  totals.stream_kept += std::min(result.stream_kept, record_bytes);
}

surveyed survey_workbook(const std::string& path, const type_table& targets, const options& asked,
                         files::file_env& env, locked_totals& totals) {
  surveyed w;
  try {
    const auto tally = std::make_unique<filter::record_tally>();
    run::workbook_job job{
        path.c_str(), path, std::string(), targets, asked.delete_all, run::partial_output::discard};
    job.leave_out = asked.leave_out_asked ? &asked.leave_out : nullptr;
    job.survey = tally.get();
    const run::workbook_result r = run::clean_workbook(job, env);
    w.bytes_in = r.input_size;
    if (r.ended != run::run_message::none) {
      w.status = run::workbook_status_of(r);
    } else if (r.clean_end) {
      w.status = run::workbook_status::cleaned;
    }
    if (w.status == run::workbook_status::cleaned) {
      std::lock_guard<std::mutex> lock(totals.guard);
      add_to_totals(totals.totals, *tally, r);
    } else {
      w.messages = run::workbook_messages(job, r);
    }
  } catch (...) {
    w.messages.clear();  // no memory for its lines: the workbook still counts
  }
  return w;
}

std::vector<type_row> type_rows(const survey_totals& totals) {
  std::vector<type_row> rows;
  for (unsigned b = 0; b < 256; ++b) {
    if (totals.records.records[b] == 0) continue;
    type_row r;
    r.byte = static_cast<std::uint8_t>(b);
    r.workbooks = totals.workbooks[b];
    r.records = totals.records.records[b];
    r.bytes = totals.records.bytes[b];
    for (unsigned high = 0; high < 256; ++high) {
      const auto type = static_cast<std::uint16_t>(high << 8 | b);
      if (totals.records.has(type)) r.types.push_back(type);
    }
    rows.push_back(std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const type_row& a, const type_row& b) { return a.bytes > b.bytes; });
  return rows;
}

std::vector<element_row> element_rows(const survey_totals& totals) {
  std::vector<element_row> rows;
  for (auto at = totals.elements.begin(); at != totals.elements.end(); ++at) rows.push_back(at);
  std::stable_sort(rows.begin(), rows.end(), [](const element_row& a, const element_row& b) {
    return a->second.bytes > b->second.bytes;
  });
  return rows;
}

std::uint64_t records_saved(const survey_totals& totals) {
  return totals.record_bytes - totals.stream_kept;
}

std::uint64_t past_end_saved(const survey_totals& totals) {
  return totals.stream_bytes - totals.record_bytes;
}

std::uint64_t elements_saved(const survey_totals& totals) {
  std::uint64_t bytes = 0;
  for (const auto& e : totals.elements) {
    if (e.second.fate != run::element_fate::handed_over) bytes += e.second.bytes;
  }
  return bytes;
}

}  // namespace rcdrop::batch
