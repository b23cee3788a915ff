// The stream that writes one element of an output document.
#pragma once

#include <memory>

#include "storage/writer_core.h"

namespace rcdrop::storage::writer_detail {

std::unique_ptr<output_stream> make_writing_stream(std::shared_ptr<writer_core> core, entry_id id);

}  // namespace rcdrop::storage::writer_detail
