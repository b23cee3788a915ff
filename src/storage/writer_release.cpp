// The release of an output document: only a whole document is put at the
// output's name; anything less is discarded and the name keeps what it had.

#include "storage/writer_core.h"

namespace rcdrop::storage::writer_detail {

status writer_core::release() {
  if (released()) return release_result;
  // A write refused during the copy left its stream at its last good length,
  // and the tables below can still make a document of what is there. A write
  // refused from here on lost bytes the tables would claim, or the tables
  // themselves, as did one that lost bytes the mini stream had already
  // placed: then the file is discarded and never put in place.
  const std::uint64_t failures_before_release = write_failures;
  try {
    write_tables();
  } catch (...) {
    fail(e_fail);  // an allocation for the tables, or the file layer, gave up
  }
  if (file) {
    if (write_failures == failures_before_release && state != document_state::unfinishable) {
      status put = e_fail;
      try {
        put = file->commit();
      } catch (...) {
        put = e_fail;
      }
      if (failed(put)) fail(put);
    } else {
      // A file left behind is a failure too, though never the first.
      const status gone = file->discard();
      if (failed(gone)) fail(gone);
    }
    file.reset();
  }
  release_result = failure;
  state = document_state::released;
  siblings.clear();
  entries = std::vector<out_entry>();
  table_chains = {};
  minifat = {};
  mini = {};
  return release_result;
}

}  // namespace rcdrop::storage::writer_detail
