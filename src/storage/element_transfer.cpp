/*
 * Walks the input root's elements once, copying by id and using names only to filter and report.
 */
#include "storage/element_transfer.h"

namespace rcdrop::storage {

void transfer_elements(input_document& input_root, output_document& output_root,
                       std::unique_ptr<element_enumerator>& enumerator, element_filter passed_over,
                       std::vector<std::u16string>& not_transferred) {
  if (failed(input_root.enum_elements(enumerator)) || !enumerator) return;
  entry_info element;
  entry_id id = 0;
  while (enumerator->next(element, id) == s_ok) {
    // Skipped before the copy, so it is not reported in not_transferred either.
    if (passed_over(element.name)) continue;
    // The copy runs first; the name only decides whether its failure is reported.
    if (failed(output_root.copy_element(input_root, id)) &&
        compare_names(element.name, u"Workbook") != 0) {
      not_transferred.push_back(element.name);
    }
  }
  enumerator.reset();
}

}  // namespace rcdrop::storage
