// Reading a compound document.
//
// Everything the file says is checked before it is used: sector ids against
// the sectors the file holds, every chain for its end and for revisits, the
// directory tree for ids in range and for entries linked twice. What is only
// untidy (an unnamed root, a chain longer than its stream) is read as it is,
// as the spreadsheet program's own reader does.
//
// One owner per sector: every chain walk of a document claims the sectors it
// meets, and a walk that meets a sector an earlier walk claimed (its own or
// another's, finished or failed) stops there, broken. Streams claim only the
// sectors their size needs, so a chain that runs on past its stream's size
// into another stream's sectors is still read. The mini stream claims its
// sectors when the document opens, the directory and the mini FAT theirs;
// every other stream when it is first opened, and a stream opened again gets
// the first opening's chain. So no sector is read as two streams' bytes, and
// all the walks of a document together take at most a step per sector.
//
// Memory: the FAT and the mini FAT held as runs, the directory's entries
// taken from the tree (read on demand through its chain), the claimed
// sectors as runs, and for each opened stream its chain as runs and, while
// open, a read window of at most 1 MiB. No stream is read whole. The tables
// of a document together may take at most table_budget bytes; a document
// that needs more does not open.
//
// A file that ends inside its last sector: the bytes there are read, the
// missing ones are absent. Table entries past the end are free, and a stream
// whose needed bytes reach past the end does not open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/file_env.h"
#include "status.h"
#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/reader_tables.h"
#include "storage/sector_chain.h"

namespace rcdrop::storage::reader_detail {

constexpr std::size_t read_window = 1024 * 1024;

// What the FAT's sector ids and runs, the mini FAT's runs and the directory's
// entries in use may take together. A document written in one go needs a few
// runs per stream; 24 MiB holds a million and a half runs (750 MB in which
// every sector is a run of its own) or close to a hundred thousand entries.
// Kept well below the 64 MiB a run may take at most, since the tables grow
// by doubling.
constexpr std::uint64_t table_budget = 24u << 20;

// What one directory entry taken from the tree costs, all told: its
// information and name, its place among its siblings, its start sector and
// its mark as linked.
constexpr std::uint64_t entry_cost = 256;

inline std::uint64_t units_for(std::uint64_t bytes, std::uint32_t unit) {
  return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

class document_reader {
 public:
  // Reads the header, the FAT through the DIFAT, the directory tree, the
  // mini stream's chain and the mini FAT, each checked before it is used,
  // from the file, which it takes. start_read says whether the file's
  // first bytes could be read.
  status open(std::unique_ptr<files::readable_file> file, bool& start_read);

  // The entries the directory tree took, the root first; an entry_id is an
  // index here.
  std::size_t entry_count() const { return entries_.size(); }
  const entry_info& info(entry_id id) const { return entries_[id]; }
  // A storage's children, in the directory's sorted order.
  const std::vector<entry_id>& children(entry_id id) const { return children_[id]; }

  std::uint32_t permissions() const { return file_->permissions(); }
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t file_size() const { return file_size_; }

  // The units (sectors, or mini sectors of the mini stream) that hold the
  // stream's bytes, as far as its size needs them. Its first opening claims
  // them and checks that the file holds every byte the stream needs; every
  // later one gets the first's answer.
  status stream_units(entry_id stream, sector_chain& out);
  // Where a unit of a stream lies in the file.
  std::uint64_t unit_offset(bool mini, std::uint32_t unit) const {
    if (!mini) return sector_offset(unit);
    const std::uint64_t byte = static_cast<std::uint64_t>(unit) * cfb::mini_sector_size;
    return sector_offset(mini_map_.at(byte / sector_size_)) + byte % sector_size_;
  }
  std::uint32_t sector_size() const { return sector_size_; }

  // Reads from the file, counting what it delivers.
  status read(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
    const status s = file_->read_at(offset, buffer, count, got);
    bytes_read_ += got;
    return s;
  }

 private:
  class directory_reader;

  // A stream's first opening, which every later one repeats.
  struct stream_claim {
    status result = s_ok;
    sector_chain units;
  };

  status load_fat(const std::uint8_t* header);
  status load_directory(const std::uint8_t* header, bool version3);
  entry_id take_entry(const std::uint8_t* e, bool version3);
  void load_mini_stream();
  status load_minifat(const std::uint8_t* header);
  status claim_stream(entry_id id, std::uint64_t size, bool mini, sector_chain& units);

  std::uint64_t sector_offset(std::uint32_t id) const {
    return (static_cast<std::uint64_t>(id) + 1) * sector_size_;
  }
  // How many bytes of the last sector the file holds (a whole sector's worth
  // when it has no sectors).
  std::uint64_t last_sector_bytes() const;
  // Whether the tables with `more` bytes besides stay within table_budget.
  bool within_budget(std::uint64_t more) const {
    return fat_.memory() + minifat_.memory() + more <= table_budget;
  }
  // Reads count sectors of a table from id on, adjacent in the file. Bytes
  // past the end of the file read as 0xFF: free entries, no sector. A read
  // that comes up short before the end of the file failed.
  status read_table_sectors(std::uint32_t id, std::size_t count, std::uint8_t* buffer);
  // Follows a chain through table from first, claiming every id in claims,
  // for at most units units. The chain may end sooner only where may_end is
  // set (tables, which end where their chain does); a stream's chain must
  // hold units units. Ids must be below id_limit, and none may have been
  // claimed before. A run of adjacent sectors is taken in one step. On a
  // failure, out holds the chain before the break (claimed, too) and
  // stopped_at (if given) the id that broke it.
  status walk(const fat_table& table, std::uint32_t id_limit, sector_claims& claims,
              std::uint32_t first, std::uint64_t units, bool may_end, sector_chain& out,
              std::uint32_t* stopped_at = nullptr);

  std::unique_ptr<files::readable_file> file_;
  std::uint64_t bytes_read_ = 0;
  std::uint32_t sector_size_ = 512;
  std::uint64_t file_size_ = 0;
  std::uint32_t sector_count_ = 0;  // sectors the file holds, the last maybe partly
  fat_table fat_;                   // entries for sectors [0, sector_count_)
  std::uint64_t fat_span_ = 0;      // sector ids the header's FAT sectors cover, held or not
  fat_table minifat_;               // as far as the mini stream needs it

  std::vector<entry_info> entries_;
  std::vector<std::uint32_t> start_sector_;
  std::vector<std::vector<entry_id>> children_;

  std::uint64_t mini_stream_size_ = 0;
  status mini_status_ = s_ok;
  sector_chain mini_map_;  // sectors of the mini stream, as far as its size needs them

  sector_claims claimed_;       // sectors
  sector_claims mini_claimed_;  // mini sectors
  std::unordered_map<entry_id, stream_claim> opened_;
};

// A stream of the document, of size bytes in units (sectors, or mini
// sectors of the mini stream).
std::unique_ptr<input_stream> make_reader_stream(std::shared_ptr<document_reader> reader,
                                                 std::uint64_t size, bool mini, sector_chain units);

// The document over a reader that has opened it.
std::unique_ptr<input_document> make_reader_document(std::shared_ptr<document_reader> reader);

}  // namespace rcdrop::storage::reader_detail
