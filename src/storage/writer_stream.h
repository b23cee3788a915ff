// The stream that writes one element of an output document.
#pragma once

#include <memory>

#include "byte_stream.h"
#include "storage/writer.h"

namespace rcdrop::storage::writer_detail {

std::unique_ptr<output_stream> make_writer_stream(std::shared_ptr<document_writer> writer,
                                                  entry_id id);

}  // namespace rcdrop::storage::writer_detail
