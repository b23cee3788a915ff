#include "run/messages.h"

namespace rcdrop {

void print_copy_messages(std::FILE* out, const filter_outcome& outcome) {
  // A FILEPASS stops nothing, so whatever stopped the copy came after it.
  if (outcome.encrypted) std::fprintf(out, "encrypted workbook: nothing deleted.\n");
  const int type = outcome.type;
  const int length = outcome.length;
  switch (outcome.stop) {
    case filter_stop::record_too_long:
      std::fprintf(out, "record length error: %d, %d\n", type, length);
      break;
    case filter_stop::skip_refused:
    case filter_stop::patch_refused:
      std::fprintf(out, "seek error: %d, %d, %d\n", type, length, outcome.stream_status);
      break;
    case filter_stop::sheet_not_found:
      std::fprintf(out, "sheet error.\n");
      break;
    case filter_stop::none:
    case filter_stop::end_of_stream:
    case filter_stop::outside_substream:
    case filter_stop::short_length:
    case filter_stop::short_data:
    case filter_stop::patch_short:
    case filter_stop::write_short:
      break;
  }
}

}  // namespace rcdrop
