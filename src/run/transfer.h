// Which of the input's other elements go over to the output after a clean
// copy, and the handing over itself: the run's policy, while the storage layer
// copies what it is told to. A survey asks the same policy what a copy would
// do with each element.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/elements.h"
#include "storage/compound_file.h"

namespace rcdrop::run {

// The stream that holds a workbook's records, at the document's root: the
// run copies it through the record filter, and the input's own is never
// handed over beside the filtered one.
inline constexpr const char16_t* workbook_stream = u"Workbook";

// Excel keeps each embedded OLE object in a storage named "MBD...", in this
// case exactly; those stay behind.
bool stays_behind(const std::u16string& name);

// The document's two property streams: author, last author, company, title
// and custom properties. Whoever leaves out "the properties" (rcdrop-batch
// --drop-properties, the library's drop_properties) leaves out these.
extern const char16_t* const property_streams[2];

// The fate of the element `name`. leave_out: the names the job leaves out,
// compared as the format compares names (by any case); null for none.
element_fate fate_of_element(const std::u16string& name,
                             const std::vector<std::u16string>* leave_out);

// Hands the input root's direct elements over to the output root, but those
// that stay behind and those that leave_out names (each added to left_out,
// as the document names it). The enumerator lives in the caller's slot while
// it is open, so that the caller's clean-up can release it if anything is
// thrown. An element that cannot be handed over whole is left out of the
// output and its name added to not_transferred; the others still follow.
// The input's "Workbook" (by any case) is passed over by name and never
// named: the output holds the filtered one.
void transfer_elements(storage::input_document& input_root, storage::output_document& output_root,
                       std::unique_ptr<storage::element_enumerator>& enumerator,
                       std::vector<std::u16string>& not_transferred,
                       const std::vector<std::u16string>* leave_out = nullptr,
                       std::vector<std::u16string>* left_out = nullptr);

// The root's direct elements but the "Workbook" stream, each with its bytes
// and its fate, in the order the enumerator gives them.
void survey_elements(storage::input_document& input_root,
                     std::unique_ptr<storage::element_enumerator>& enumerator,
                     const std::vector<std::u16string>* leave_out,
                     std::vector<element_survey>& out);

}  // namespace rcdrop::run
