// The library's one call into rcdrop-batch's code: its JSON line, so that a
// result's line is the batch's own, byte for byte.
#include "batch/json_strings.h"
#include "batch/printer.h"
#include "library.h"

namespace rcdrop::api {

std::string batch_json_line(const std::string& input, const std::string* output,
                            run::workbook_status status, const std::vector<std::string>& messages,
                            const run::workbook_result& result, const type_table* targets,
                            bool left_out_asked) {
  batch::workbook_outcome w{&input, output, status, &messages, nullptr, &result, left_out_asked};
  return batch::json_line(w, targets, batch::native_text_form());
}

}  // namespace rcdrop::api
