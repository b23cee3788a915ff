#include "storage/element_transfer.h"

namespace rcdrop::storage {

namespace {

bool is_embedded_object_name(const std::u16string& name) {
  return name.size() >= 3 && name[0] == u'M' && name[1] == u'B' && name[2] == u'D';
}

}  // namespace

void transfer_elements(input_document& input_root, output_document& output_root,
                       std::unique_ptr<element_enumerator>& enumerator,
                       std::vector<std::u16string>& not_transferred) {
  input_root.enum_elements(enumerator);
  if (!enumerator) return;
  entry_info element;
  while (enumerator->next(element) == s_ok) {
    if (is_embedded_object_name(element.name)) continue;
    if (failed(output_root.move_element_to(input_root, element.name)) &&
        compare_names(element.name, u"Workbook") != 0) {
      not_transferred.push_back(element.name);
    }
  }
  enumerator.reset();
}

}  // namespace rcdrop::storage
