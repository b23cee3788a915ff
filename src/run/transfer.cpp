#include "run/transfer.h"

namespace rcdrop::run {

bool stays_behind(const std::u16string& name) {
  return name.size() >= 3 && name[0] == u'M' && name[1] == u'B' && name[2] == u'D';
}

void transfer_elements(storage::input_document& input_root, storage::output_document& output_root,
                       std::unique_ptr<storage::element_enumerator>& enumerator,
                       std::vector<std::u16string>& not_transferred) {
  if (failed(input_root.enum_elements(enumerator)) || !enumerator) return;
  storage::entry_info element;
  storage::entry_id id = 0;
  while (enumerator->next(element, id) == s_ok) {
    if (stays_behind(element.name)) continue;
    // The stream the copy wrote: the output holds the filtered one already.
    if (storage::compare_names(element.name, workbook_stream) == 0) continue;
    if (failed(output_root.copy_element(input_root, id))) not_transferred.push_back(element.name);
  }
  enumerator.reset();
}

}  // namespace rcdrop::run
