// rcdrop-batch --survey: what each workbook read adds to the collection's
// totals, and the totals printed as one table of text or one JSON document,
// with the workbooks that could not be read, and the summary line.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "batch/json_strings.h"
#include "batch/options.h"
#include "batch/printer.h"
#include "files/file_env.h"
#include "filter/record_tally.h"
#include "run/clean_workbook.h"
#include "run/elements.h"
#include "type_table.h"

namespace rcdrop::batch {

struct survey_totals {
  // By low byte: the workbooks that hold it, its records and their bytes.
  std::array<std::uint64_t, 256> workbooks{};
  filter::record_tally records;  // the 16-bit types met, in any workbook
  struct element_total {
    bool storage = false;
    run::element_fate fate = run::element_fate::handed_over;
    std::uint64_t workbooks = 0;
    std::uint64_t bytes = 0;
  };
  // By name, as the documents spell it.
  std::map<std::u16string, element_total> elements;
  std::uint64_t read = 0;          // workbooks read whole
  std::uint64_t file_bytes = 0;    // their files
  std::uint64_t stream_bytes = 0;  // their "Workbook" streams
  std::uint64_t record_bytes = 0;  // of those, the records the filter passed
  std::uint64_t stream_kept = 0;   // of those, what the copies would write
};

// Adds a workbook that was read whole.
void add_to_totals(survey_totals& totals, const filter::record_tally& tally,
                   const run::workbook_result& result);

// The totals of a batch whose workers add to them side by side.
struct locked_totals {
  std::mutex guard;
  survey_totals totals;  // guarded
};

// One workbook surveyed: read through the copy's steps into a stream that
// keeps nothing. A workbook read whole is added to the totals at once, in
// any order, since they are sums; for any other, its message lines.
struct surveyed {
  run::workbook_status status = run::workbook_status::copy_failed;
  std::uint64_t bytes_in = 0;  // the file's size, once it opened
  std::vector<std::string> messages;
};
surveyed survey_workbook(const std::string& path, const type_table& targets, const options& asked,
                         files::file_env& env, locked_totals& totals);

// The totals in the order they are printed: the low bytes met, most bytes
// first (then by byte), each with the 16-bit types met under it in order;
// the elements, most bytes first (then by name).
struct type_row {
  std::uint8_t byte = 0;
  std::uint64_t workbooks = 0;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::vector<std::uint16_t> types;
};
std::vector<type_row> type_rows(const survey_totals& totals);
using element_row = std::map<std::u16string, survey_totals::element_total>::const_iterator;
std::vector<element_row> element_rows(const survey_totals& totals);

// The bytes a copy would leave out: records deleted, what follows the last
// EOF of a "Workbook" stream (never copied), and elements that stay behind
// or are left out.
std::uint64_t records_saved(const survey_totals& totals);
std::uint64_t past_end_saved(const survey_totals& totals);
std::uint64_t elements_saved(const survey_totals& totals);

// A workbook the survey could not read (or did not start): its message lines.
struct unread_workbook {
  std::string input;
  run::workbook_status status = run::workbook_status::stopped;
  std::vector<std::string> messages;
};

// What the survey was asked to mark: targets null for no choice (neither
// --list nor --delete-all); leave_out_asked for --leave-out or
// --drop-properties.
struct survey_choice {
  const type_table* targets = nullptr;
  bool leave_out_asked = false;
};

// The tables, then the savings (with a choice), then the workbooks not read.
std::string survey_text(const survey_totals& totals, const survey_choice& choice,
                        const std::vector<unread_workbook>& unread);

// The same as one JSON document, "\n" at its end.
std::string survey_json(const survey_totals& totals, const survey_choice& choice,
                        const std::vector<unread_workbook>& unread, text_form form);

// "rcdrop-batch: 1998 read, 2 not read (1 copy failed, 1 not found), 19.4 MB
// in, 0.3 s\n"
std::string survey_summary_line(const status_counts& counts, std::uint64_t bytes_in,
                                double seconds);

}  // namespace rcdrop::batch
