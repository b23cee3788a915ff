// The library's handles behind rcdrop.h, and the cleaning of one workbook
// into a result, for the C front's files and for the tests that inject a
// fault into the borrowed-memory file system. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/borrowed_env.h"
#include "files/file_env.h"
#include "rcdrop.h"
#include "run/clean_workbook.h"
#include "run/workbook_text.h"
#include "type_table.h"

struct rcdrop_options {
  rcdrop::type_table list;  // as given, before the always-kept types are cleared
  bool delete_all = false;
  bool keep_partial = false;
  // Top-level elements to leave out, each once, as given (UTF-16); with
  // drop_properties the property streams too.
  std::vector<std::u16string> leave_out;
  bool drop_properties = false;
};

struct rcdrop_result {
  rcdrop_status status = RCDROP_COPY_FAILED;
  bool has_output = false;
  std::vector<std::uint8_t> output;
  // The output in the caller's buffer instead (rcdrop_clean_buffer_into).
  const std::uint8_t* lent_output = nullptr;
  std::size_t lent_size = 0;
  std::vector<std::string> messages;
  rcdrop::type_table seen, target, deleted;
  std::vector<std::string> not_transferred;  // UTF-8
  std::vector<std::string> left_out;         // UTF-8
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::string report;
  std::string json;
};

namespace rcdrop::api {

// What a call into the library names a workbook by.
struct workbook_names {
  std::string typed;   // for the messages, the report and the JSON's input
  std::string input;   // as env takes it
  std::string output;  // as env takes it
  bool output_named;   // whether the JSON names the output (a file) or not (memory)
};

// Cleans one workbook through env with the options and fills result (all but
// output, which the caller takes from its env). Throws std::bad_alloc when
// memory runs out; returns RCDROP_E_NO_MEMORY when the copy met that.
rcdrop_error clean_into(const rcdrop_options& options, const workbook_names& names,
                        files::file_env& env, rcdrop_result& result);

// Cleans the workbook env lends, as rcdrop_clean_buffer does (a null name is
// "-"): the call behind it, apart so that tests may give an env that runs
// out of memory.
// lent: the buffer env's output was lent, if any.
rcdrop_error clean_buffer_in(const rcdrop_options* options, const char* name,
                             files::borrowed_env& env, rcdrop_result** result,
                             const std::uint8_t* lent = nullptr);

// The JSON line of rcdrop-batch --json for a workbook: the one call of the
// library into the batch's code. left_out_asked: the line has "left_out", as
// with --leave-out or --drop-properties.
std::string batch_json_line(const std::string& input, const std::string* output,
                            run::workbook_status status, const run::workbook_job& job,
                            const run::workbook_result& result, const type_table* targets,
                            bool left_out_asked);

}  // namespace rcdrop::api
