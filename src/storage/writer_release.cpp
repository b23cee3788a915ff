// The release of an output document: what is left on disk when it could
// not be written whole.

#include "storage/writer_core.h"

namespace rcdrop::storage::writer_detail {

status writer_core::release() {
  if (released) return release_result;
  released = true;
  // A write refused during the copy left its stream at its last good length,
  // and the tables below can still make a document of what is there. A write
  // refused from here on lost bytes the tables would claim, or the tables
  // themselves, as did one that lost bytes the mini stream had already
  // placed: then the file is removed.
  const std::uint64_t failures_before_release = write_failures;
  try {
    write_tables();
  } catch (...) {
    fail(e_fail);  // an allocation for the tables, or the file layer, gave up
  }
  if (file) {
    status closed = s_ok;
    try {
      closed = file->close();
    } catch (...) {
      closed = e_fail;
    }
    if (failed(closed)) fail(closed);
    file.reset();
  }
  if (write_failures != failures_before_release || mini_incomplete) env->remove_file(path);
  release_result = failure;
  entries = std::vector<out_entry>();
  table_chains = {};
  minifat = {};
  mini = {};
  return release_result;
}

}  // namespace rcdrop::storage::writer_detail
