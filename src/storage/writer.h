// Writing a compound document, in direct mode: version 3, 512-byte sectors.
//
// The writer is a few parts, each keeping its state to itself: the sector
// file (the file, where sectors are handed out, the sticky failure), a stream
// buffer per stream (its bytes on their way to the file), the mini stream
// (the small streams' bytes and the mini FAT), the entry table (entries,
// sibling order, directory bytes) and the table writer (FAT, DIFAT, header).
// This front owns them; the document and its streams share it, so that a
// stream may outlive its document.
//
// Stream bytes go to newly allocated sectors at the end of the file as they
// are written, and small streams into the mini stream when they are
// finished. Committing writes the tables and the header, and only then puts
// the file at the document's path, under which it was not until then.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files/file_env.h"
#include "status.h"
#include "storage/compound_file.h"
#include "storage/writer_entry_table.h"
#include "storage/writer_mini_stream.h"
#include "storage/writer_sector_file.h"

namespace rcdrop::storage::writer_detail {

class document_writer {
 public:
  explicit document_writer(std::unique_ptr<files::writable_file> file) : file_(std::move(file)) {}
  document_writer(const document_writer&) = delete;
  document_writer& operator=(const document_writer&) = delete;

  bool closed() const { return file_.closed(); }
  bool taking_writes() const { return file_.taking_writes(); }
  // The first refusal of the medium, s_ok while there was none.
  status failure() const { return file_.failure(); }
  // What commit returned, once the document is closed.
  status commit_result() const { return commit_result_; }
  std::uint64_t bytes_written() const { return file_.bytes_written(); }
  std::uint64_t file_size() const { return file_.file_size(); }

  // Entries.
  status add_entry(entry_id storage, const std::u16string& name, entry_kind kind, entry_id& out);
  bool holds(entry_id storage, const std::u16string& name) const {
    return entries_.holds(storage, name);
  }
  // A storage's class id and state bits, and (for copies) its times.
  status set_storage_info(entry_id storage, const std::array<std::uint8_t, 16>& clsid,
                          std::uint32_t state_bits);
  void set_storage_times(entry_id storage, std::uint64_t created, std::uint64_t modified);
  // Entries are made in order: those from count() on are the newest.
  entry_id count() const { return static_cast<entry_id>(entries_.size()); }
  // Takes the entries from first on out again, with their bytes.
  void remove_from(entry_id first) { entries_.remove_from(first, mini_); }

  // A stream's bytes: loans, the padded last sector after a flush, patches.
  bool lend(entry_id stream, std::uint8_t*& bytes, std::size_t& size) {
    return data(stream).lend(file_, bytes, size);
  }
  void give_back(entry_id stream, std::size_t count) { data(stream).give_back(count); }
  std::size_t padded_room(entry_id stream) const { return data(stream).padded_room(); }
  void lend_padded(entry_id stream, std::size_t count) { data(stream).lend_padded(count); }
  void give_back_padded(entry_id stream, std::size_t count) {
    data(stream).give_back_padded(count);
  }
  bool end_padded_loan(entry_id stream, std::uint64_t pos, const std::uint8_t* bytes,
                       std::size_t count) {
    return data(stream).end_padded_loan(file_, pos, bytes, count);
  }
  std::uint64_t stream_size(entry_id stream) const { return data(stream).size(); }
  status patch(entry_id stream, std::uint64_t pos, const std::uint8_t* bytes, std::size_t count);
  // Its bytes so far to the file; the document's failure, if any.
  status flush(entry_id stream);
  // A stream let go of: a small one moves into the mini stream, a long one
  // goes to the file.
  void finish(entry_id stream);

  // Finishes every stream, writes the tables and the header, and puts the
  // file in place. Negative when the document could not be stored whole (the
  // file is then gone). Later calls return the first result.
  status commit();
  // Removes the file instead: no document is put in place. The removal's
  // status; commit then returns stg_e_reverted.
  status discard();

 private:
  stream_buffer& data(entry_id stream) { return entries_.at(stream).data; }
  const stream_buffer& data(entry_id stream) const { return entries_.entries()[stream].data; }
  void clear();

  sector_file file_;
  entry_table entries_;
  mini_stream mini_;
  status commit_result_ = s_ok;
  // After a commit there is nothing left to remove.
  status removal_ = stg_e_reverted;
};

}  // namespace rcdrop::storage::writer_detail
