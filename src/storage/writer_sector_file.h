// The writer's file: where its sectors lie, which are handed out, and the
// first refusal of the medium, which stays.
//
// A failed write to the file is sticky: it stops the streams taking more
// bytes, and the document's commit reports it. The tables are still written
// after it, so that a file that refused only some writes during the copy is
// left a readable document; but bytes the tables would place that never
// reached the file leave the document unfinishable, and it is discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "files/file_env.h"
#include "status.h"
#include "storage/sector_chain.h"

namespace rcdrop::storage::writer_detail {

// Version 3 documents: 512-byte sectors.
constexpr std::uint32_t sector_size = 512;
// Room kept below the special sector ids for the FAT and DIFAT themselves.
constexpr std::uint32_t sector_id_limit = 0xFFF00000u;

inline std::uint64_t sector_offset(std::uint32_t id) {
  return (static_cast<std::uint64_t>(id) + 1) * sector_size;
}

// Where the document is in its life; it only moves forward. A write refused
// during the copy leaves it refused: no more bytes are taken, but the tables
// can still make a document of what is on the file. Bytes that the tables
// would place but that never reached the file (a loss in the mini stream, a
// stream in regular sectors cut back below the mini-stream cutoff, where
// readers would look for it in the mini stream) leave it unfinishable: it is
// then discarded. Closing the file ends it.
enum class document_state : std::uint8_t { writing, refused, unfinishable, closed };

class sector_file {
 public:
  explicit sector_file(std::unique_ptr<files::writable_file> file) : file_(std::move(file)) {}

  bool taking_writes() const { return state_ == document_state::writing; }
  bool closed() const { return state_ == document_state::closed; }
  void mark_unfinishable() { advance(document_state::unfinishable); }

  // Notes a refusal: the first one's status is the document's failure.
  void fail(status s);
  status failure() const { return failure_; }
  // Every failed write so far, not only the first.
  std::uint64_t failures() const { return failures_; }
  // Bytes the file took, for the run's figures.
  std::uint64_t bytes_written() const { return bytes_written_; }
  // Where the furthest byte the file took ends: its size.
  std::uint64_t file_size() const { return file_size_; }

  // Writes count bytes at offset. Tried even after an earlier failure: the
  // file may have refused one write only, and the tables can still make it a
  // document. While every byte so far lies within the file's first
  // gather_limit bytes, they are gathered instead, and reach the file in one
  // write when it is closed or outgrows them.
  bool write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
  // Writes n bytes over a chain's sectors from its byte pos on, one run of
  // adjacent sectors at a time.
  bool write_over(const sector_chain& sectors, std::uint64_t pos, const std::uint8_t* bytes,
                  std::uint64_t n);

  // Adds count sectors at the end of the file to the chain.
  bool allocate(sector_chain& chain, std::uint64_t count);
  std::uint32_t sectors_used() const { return sectors_used_; }

  // Puts the file at its path when no write failed since failures_before
  // and the document is not unfinishable, else removes it; either way the
  // file is closed. A failure here is the document's too, though never the
  // first.
  void close(std::uint64_t failures_before);
  // Removes the file without putting it in place; its status, which is not
  // the document's failure.
  status remove();

 private:
  void advance(document_state to) {
    if (to > state_) state_ = to;
  }
  bool write_through(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);
  // The gathered bytes to the file, and no more gathering. Bytes that earlier
  // writes were told had been taken and that never reached the file leave
  // the document unfinishable.
  void send_gathered();

  std::unique_ptr<files::writable_file> file_;  // put at its name only by a whole close
  document_state state_ = document_state::writing;
  status failure_ = s_ok;
  std::uint64_t failures_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t file_size_ = 0;
  // Sectors handed out so far, at the end of the file; the FAT is made from
  // the chains when the tables are written.
  std::uint32_t sectors_used_ = 0;
  // A small document's file, bytes 0 to its size (a gap reads as zeros), as
  // long as gathering lasts: one write for the whole document instead of one
  // for each stream and table.
  bool gathering_ = true;
  std::vector<std::uint8_t> gathered_;
  std::uint64_t gathered_count_ = 0;  // bytes given, a byte written over counted again
};

// The most of a file's first bytes gathered before they are written.
constexpr std::size_t gather_limit = 256 * 1024;

}  // namespace rcdrop::storage::writer_detail
