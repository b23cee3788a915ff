#include "run/transfer.h"

#include <unordered_set>

namespace rcdrop::run {

namespace {

// The bytes of the streams at and below an entry. Every entry is counted
// once, whatever the directory's links, so that a damaged tree costs no
// more than the entries it holds.
std::uint64_t bytes_below(const storage::input_document& document, storage::entry_id top) {
  std::uint64_t bytes = 0;
  std::unordered_set<storage::entry_id> met{top};
  std::vector<storage::entry_id> pending{top};
  std::vector<storage::entry_id> children;
  while (!pending.empty()) {
    const storage::entry_id id = pending.back();
    pending.pop_back();
    const storage::entry_info& info = document.info(id);
    if (info.kind == storage::entry_kind::stream) {
      bytes += info.size;
      continue;
    }
    children.clear();
    if (failed(document.children(id, children))) continue;
    for (storage::entry_id child : children) {
      if (met.insert(child).second) pending.push_back(child);
    }
  }
  return bytes;
}

}  // namespace

const char16_t* const property_streams[2] = {u"\u0005SummaryInformation",
                                             u"\u0005DocumentSummaryInformation"};

bool stays_behind(const std::u16string& name) {
  return name.size() >= 3 && name[0] == u'M' && name[1] == u'B' && name[2] == u'D';
}

element_fate fate_of_element(const std::u16string& name,
                             const std::vector<std::u16string>* leave_out) {
  if (storage::compare_names(name, workbook_stream) == 0) return element_fate::workbook;
  if (stays_behind(name)) return element_fate::stays_behind;
  if (leave_out != nullptr) {
    for (const std::u16string& left : *leave_out) {
      if (storage::compare_names(name, left) == 0) return element_fate::left_out;
    }
  }
  return element_fate::handed_over;
}

void transfer_elements(storage::input_document& input_root, storage::output_document& output_root,
                       std::unique_ptr<storage::element_enumerator>& enumerator,
                       std::vector<std::u16string>& not_transferred,
                       const std::vector<std::u16string>* leave_out,
                       std::vector<std::u16string>* left_out) {
  if (failed(input_root.enum_elements(enumerator)) || !enumerator) return;
  storage::entry_info element;
  storage::entry_id id = 0;
  while (enumerator->next(element, id) == s_ok) {
    switch (fate_of_element(element.name, leave_out)) {
      case element_fate::handed_over:
        if (failed(output_root.copy_element(input_root, id))) {
          not_transferred.push_back(element.name);
        }
        break;
      case element_fate::left_out:
        if (left_out != nullptr) left_out->push_back(element.name);
        break;
      case element_fate::stays_behind:
      case element_fate::workbook:  // the output holds the filtered one already
        break;
    }
  }
  enumerator.reset();
}

void survey_elements(storage::input_document& input_root,
                     std::unique_ptr<storage::element_enumerator>& enumerator,
                     const std::vector<std::u16string>* leave_out,
                     std::vector<element_survey>& out) {
  if (failed(input_root.enum_elements(enumerator)) || !enumerator) return;
  storage::entry_info element;
  storage::entry_id id = 0;
  while (enumerator->next(element, id) == s_ok) {
    element_survey e;
    e.fate = fate_of_element(element.name, leave_out);
    if (e.fate == element_fate::workbook) continue;
    e.storage = element.kind != storage::entry_kind::stream;
    e.bytes = bytes_below(input_root, id);
    e.name = std::move(element.name);
    out.push_back(std::move(e));
  }
  enumerator.reset();
}

}  // namespace rcdrop::run
