// Hands the input root's direct elements over to the output root after a clean
// copy, passing over those the caller names (the run: embedded OLE objects).
#pragma once

#include <memory>
#include <string>

#include "storage/compound_file.h"

namespace rcdrop::storage {

// Tells, by its name, whether an element stays behind.
using element_filter = bool (*)(const std::u16string& name);

// The enumerator lives in the caller's slot while it is open, so that the
// caller's clean-up can release it if anything is thrown. Nothing is reported:
// the output already holds the filtered "Workbook", which the layer refuses to
// replace, and an element that cannot be moved is simply not there.
void transfer_elements(input_document& input_root, output_document& output_root,
                       std::unique_ptr<element_enumerator>& enumerator,
                       element_filter passed_over);

}  // namespace rcdrop::storage
