// The library's one call into rcdrop-batch's code: its JSON line, so that a
// result's line is the batch's own, byte for byte.
#include "batch/json_strings.h"
#include "batch/printer.h"
#include "library.h"

namespace rcdrop::api {

std::string batch_json_line(const std::string& input, const std::string* output,
                            run::workbook_status status, const run::workbook_job& job,
                            const run::workbook_result& result, const type_table* targets,
                            bool left_out_asked) {
  batch::workbook_outcome w{&input, output, status};
  w.job = &job;
  w.result = &result;
  w.left_out_asked = left_out_asked;
  batch::report_text line;
  batch::json_line(w, targets, batch::native_text_form(), line);
  return line.joined();
}

}  // namespace rcdrop::api
