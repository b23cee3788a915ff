#include "storage/writer.h"

#include "storage/cfb_format.h"
#include "storage/writer_tables.h"

namespace rcdrop::storage::writer_detail {

status document_writer::add_entry(entry_id storage, const std::u16string& name, entry_kind kind,
                                  entry_id& out) {
  if (closed()) return stg_e_reverted;
  return entries_.add(storage, name, kind, out);
}

status document_writer::set_storage_info(entry_id storage,
                                         const std::array<std::uint8_t, 16>& clsid,
                                         std::uint32_t state_bits) {
  if (closed()) return stg_e_reverted;
  if (!entries_.is_storage(storage)) return stg_e_invalidparameter;
  entries_.at(storage).clsid = clsid;
  entries_.at(storage).state_bits = state_bits;
  return s_ok;
}

void document_writer::set_storage_times(entry_id storage, std::uint64_t created,
                                        std::uint64_t modified) {
  entries_.at(storage).creation_time = created;
  entries_.at(storage).modified_time = modified;
}

status document_writer::patch(entry_id stream, std::uint64_t pos, const std::uint8_t* bytes,
                              std::size_t count) {
  if (count == 0) return s_ok;
  stream_buffer& d = data(stream);
  if (pos > d.size() || count > d.size() - pos) return stg_e_invalidfunction;  // not written yet
  return d.overwrite(file_, pos, bytes, count) ? s_ok : stg_e_writefault;
}

status document_writer::flush(entry_id stream) {
  stream_buffer& d = data(stream);
  if (d.regular()) static_cast<void>(d.flush(file_));  // a failure stays in the file
  return file_.failure();
}

void document_writer::finish(entry_id stream) {
  out_entry& e = entries_.at(stream);
  if (e.finished) return;
  e.finished = true;
  stream_buffer& d = e.data;
  try {
    if (d.size() == 0) {
      e.start = cfb::end_of_chain;
    } else if (d.regular()) {
      static_cast<void>(d.flush(file_));
      e.start = d.sectors().front();
    } else {
      e.start = mini_.add(file_, d.held(), d.size());
    }
  } catch (...) {
    // No memory for the mini stream's bytes: part of them may be there, and
    // no table could say where the stream lies. The document is lost.
    file_.fail(stg_e_insufficientmemory);
    file_.mark_unfinishable();
  }
  // Its memory too: a loan reserved 4 KiB for every small stream, and a
  // document of many would keep them all until it is committed.
  d.release_memory();
}

status document_writer::commit() {
  if (closed()) return commit_result_;
  // A write refused during the copy left its stream at its last good length,
  // and the tables can still make a document of what is there. A write
  // refused from here on lost bytes the tables would claim, or the tables
  // themselves, as did one that lost bytes the mini stream had already
  // placed: then the file is discarded and never put in place.
  const std::uint64_t failures_before = file_.failures();
  try {
    for (entry_id id = 0; id < entries_.size(); ++id) {
      if (entries_.entries()[id].kind == entry_kind::stream) finish(id);
    }
    mini_.flush(file_);
    write_tables(file_, entries_, mini_);
  } catch (...) {
    file_.fail(e_fail);  // an allocation for the tables, or the file layer, gave up
  }
  file_.close(failures_before);
  commit_result_ = file_.failure();
  clear();
  return commit_result_;
}

status document_writer::discard() {
  if (closed()) return removal_;
  removal_ = file_.remove();
  commit_result_ = stg_e_reverted;
  clear();
  return removal_;
}

void document_writer::clear() {
  entries_.clear();
  mini_ = mini_stream();
}

}  // namespace rcdrop::storage::writer_detail
