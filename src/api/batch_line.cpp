// The library's one call into rcdrop-batch's code: its JSON line, so that a
// result's line is the batch's own, byte for byte.
#include "library.h"
#include "run/batch_json.h"
#include "run/batch_text.h"

namespace rcdrop::api {

std::string batch_json_line(const std::string& input, const std::string* output,
                            run::workbook_status status, const std::vector<std::string>& messages,
                            const run::workbook_result& result, const type_table* targets) {
  run::workbook_outcome w{&input, output, status, &messages, nullptr, &result};
  return run::json_line(w, targets, run::native_text_form());
}

}  // namespace rcdrop::api
