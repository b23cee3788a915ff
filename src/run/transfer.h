// Which of the input's other elements go over to the output after a clean
// copy, and the handing over itself: the run's policy, while the storage layer
// copies what it is told to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/compound_file.h"

namespace rcdrop::run {

// The stream that holds a workbook's records, at the document's root: the
// run copies it through the record filter, and the input's own is never
// handed over beside the filtered one.
inline constexpr const char16_t* workbook_stream = u"Workbook";

// Excel keeps each embedded OLE object in a storage named "MBD...", in this
// case exactly; those stay behind.
bool stays_behind(const std::u16string& name);

// Hands the input root's direct elements over to the output root, but those
// that stay behind. The enumerator lives in the caller's slot while it is
// open, so that the caller's clean-up can release it if anything is thrown.
// An element that cannot be handed over whole is left out of the output and
// its name added to not_transferred; the others still follow. The input's
// "Workbook" (by any case) is passed over by name and never named: the
// output holds the filtered one.
void transfer_elements(storage::input_document& input_root, storage::output_document& output_root,
                       std::unique_ptr<storage::element_enumerator>& enumerator,
                       std::vector<std::u16string>& not_transferred);

}  // namespace rcdrop::run
