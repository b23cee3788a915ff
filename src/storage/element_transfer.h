// Hands the input root's direct elements over to the output root after a clean
// copy, passing over those the caller names (the run: embedded OLE objects).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/compound_file.h"

namespace rcdrop::storage {

// Tells, by its name, whether an element stays behind.
using element_filter = bool (*)(const std::u16string& name);

// The enumerator lives in the caller's slot while it is open, so that the
// caller's clean-up can release it if anything is thrown. An element that
// cannot be handed over whole is left out of the output and its name added to
// not_transferred; the others still follow. "Workbook" is not among them: the
// output already holds the filtered one, which the layer refuses to replace.
void transfer_elements(input_document& input_root, output_document& output_root,
                       std::unique_ptr<element_enumerator>& enumerator, element_filter passed_over,
                       std::vector<std::u16string>& not_transferred);

}  // namespace rcdrop::storage
