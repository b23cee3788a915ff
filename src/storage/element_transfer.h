// Hands the input root's direct elements over to the output root after a clean
// copy, passing over the storages of embedded OLE objects ("MBD...").
#pragma once

#include <memory>

#include "storage/compound_file.h"

namespace rcdrop::storage {

// The enumerator lives in the caller's slot while it is open, so that the
// caller's clean-up can release it if anything is thrown. Nothing is reported:
// the output already holds the filtered "Workbook", which the layer refuses to
// replace, and an element that cannot be moved is simply not there.
void transfer_elements(input_document& input_root, output_document& output_root,
                       std::unique_ptr<element_enumerator>& enumerator);

}  // namespace rcdrop::storage
