// The reader's state: the FAT, the mini FAT, the directory, and the chain
// walk that every stream and table is found by. Shared by the files of the
// reader.
//
// Reading a compound document.
//
// Everything the file says is checked before it is used: sector ids against
// the sectors the file holds, every chain for its end and for revisits, the
// directory tree for ids in range and for entries reached twice. What is only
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
// Memory: the FAT and the mini FAT held as runs, the directory's entries that
// the tree reaches (read on demand through its chain), the claimed sectors as
// runs, and for each opened stream its chain as runs and, while open, a read
// window of at most 1 MiB. No stream is read whole. The tables of a document
// together may take at most table_budget bytes; a document that needs more
// does not open.
//
// A file that ends inside its last sector: the bytes there are read, the
// missing ones are absent. Table entries past the end are free, and a stream
// whose needed bytes reach past the end does not open.

#pragma once

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/sector_chain.h"

namespace rcdrop::storage::reader_detail {

constexpr std::uint64_t unlimited = ~static_cast<std::uint64_t>(0);
constexpr std::size_t read_window = 1024 * 1024;

// What the FAT's sector ids and runs, the mini FAT's runs and the directory's
// entries in use may take together. A document written in one go needs a few
// runs per stream; 24 MiB holds a million and a half runs (750 MB in which
// every sector is a run of its own) or close to a hundred thousand entries.
// Kept well below the 64 MiB a run may take at most, since the tables grow
// by doubling.
constexpr std::uint64_t table_budget = 24u << 20;
// What one directory entry reached from the root costs, all told: its
// information and name, its place among its siblings, its start sector and
// its mark as reached.
constexpr std::uint64_t entry_cost = 256;

inline std::uint64_t units_for(std::uint64_t bytes, std::uint32_t unit) {
  return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

// An allocation table (the FAT, or the mini FAT) held as runs: a run of ids
// whose entries each name the next id, the last naming any sector (a chain
// through adjacent sectors), or a run of ids with one value (free sectors,
// the FAT's own, a sparse file's holes). A file written in one go needs a few
// runs per stream, however large.
class fat_table {
 public:
  // Appends the entry of the next id.
  void push(std::uint32_t value) {
    const std::uint32_t id = size_++;
    if (!runs_.empty()) {
      run& r = runs_.back();
      if ((r.chained || r.count == 1) && r.value == id) {
        r.chained = true;
        ++r.count;
        r.value = value;
        return;
      }
      if (!r.chained && r.value == value) {
        ++r.count;
        return;
      }
    }
    runs_.push_back({id, 1, value, false});
  }

  // Appends count entries of one value: one run, however many.
  void push_repeated(std::uint32_t value, std::uint32_t count) {
    if (count == 0) return;
    push(value);
    run& r = runs_.back();
    if (r.chained) {
      runs_.push_back({size_, count - 1, value, false});
    } else {
      r.count += count - 1;
    }
    size_ += count - 1;
    if (runs_.back().count == 0) runs_.pop_back();
  }

  // Appends count entries as the table's sectors hold them (little-endian);
  // entries that all hold one value, as a hole of a sparse file does, take
  // one step.
  void push_entries(const std::uint8_t* p, std::size_t count) {
    if (count == 0) return;
    if (std::memcmp(p, p + 4, 4 * (count - 1)) == 0) {
      push_repeated(cfb::get32(p), static_cast<std::uint32_t>(count));
      return;
    }
    for (std::size_t k = 0; k < count; ++k) push(cfb::get32(p + 4 * k));
  }

  std::uint32_t size() const { return size_; }
  std::uint64_t memory() const { return runs_.size() * sizeof(run); }

  // From id (below size()) on, how many ids form a chain of adjacent
  // sectors, id itself included, and in `next` the entry of the last.
  std::uint32_t span(std::uint32_t id, std::uint32_t& next) const {
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), id,
                                     [](std::uint32_t v, const run& r) { return v < r.first; });
    const run& r = *(it - 1);
    next = r.value;
    return r.chained ? r.first + r.count - id : 1;
  }

 private:
  struct run {
    std::uint32_t first;
    std::uint32_t count;
    std::uint32_t value;  // the last entry's, or every entry's
    bool chained;
  };
  std::vector<run> runs_;
  std::uint32_t size_ = 0;
};

// The ids that chain walks have claimed, as runs (adjacent claims merge).
class sector_claims {
 public:
  // Claims ids from first on, up to count of them, as far as none was claimed
  // before; returns how many it claimed.
  std::uint32_t claim(std::uint32_t first, std::uint32_t count) {
    if (count == 0) return 0;
    std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
    auto next = claimed_.upper_bound(first);
    if (next != claimed_.end() && next->first <= last) last = next->first - 1;
    if (next != claimed_.begin()) {
      auto before = std::prev(next);
      if (before->second >= first) return 0;
      if (static_cast<std::uint64_t>(before->second) + 1 == first) {
        before->second = static_cast<std::uint32_t>(last);
        merge_with_next(before);
        return static_cast<std::uint32_t>(last - first + 1);
      }
    }
    merge_with_next(claimed_.emplace(first, static_cast<std::uint32_t>(last)).first);
    return static_cast<std::uint32_t>(last - first + 1);
  }

 private:
  void merge_with_next(std::map<std::uint32_t, std::uint32_t>::iterator at) {
    auto next = std::next(at);
    if (next != claimed_.end() && static_cast<std::uint64_t>(at->second) + 1 == next->first) {
      at->second = next->second;
      claimed_.erase(next);
    }
  }

  std::map<std::uint32_t, std::uint32_t> claimed_;  // first id to last id
};

// A stream's first opening, which every later one repeats.
struct stream_claim {
  status result = s_ok;
  sector_chain units;
};

struct reader_core {
  std::unique_ptr<files::readable_file> file;
  std::uint32_t sector_size = 512;
  std::uint64_t file_size = 0;
  std::uint32_t sector_count = 0;  // sectors the file holds, the last maybe partly
  fat_table fat;                   // entries for sectors [0, sector_count)
  std::uint64_t fat_span = 0;      // sector ids the header's FAT sectors cover, held or not
  fat_table minifat;               // as far as the mini stream needs it

  // The entries the directory tree reaches, the root first; an entry_id is
  // an index here.
  std::vector<entry_info> entries;
  std::vector<std::uint32_t> start_sector;
  std::vector<std::vector<entry_id>> kids;

  std::uint64_t mini_stream_size = 0;
  status mini_status = s_ok;
  sector_chain mini_map;  // sectors of the mini stream, as far as its size needs them

  sector_claims claimed;       // sectors
  sector_claims mini_claimed;  // mini sectors
  std::unordered_map<entry_id, stream_claim> opened;
  std::uint64_t bytes_read = 0;  // by the document and its streams

  status read(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) {
    const status s = file->read_at(offset, buffer, count, got);
    bytes_read += got;
    return s;
  }

  std::uint64_t sector_offset(std::uint32_t id) const {
    return (static_cast<std::uint64_t>(id) + 1) * sector_size;
  }

  // How many bytes of the last sector the file holds (a whole sector's worth
  // when it has no sectors).
  std::uint64_t last_sector_bytes() const {
    if (sector_count == 0) return sector_size;
    return std::min<std::uint64_t>(sector_size, file_size - sector_offset(sector_count - 1));
  }

  // Whether the tables with `more` bytes besides stay within table_budget.
  bool within_budget(std::uint64_t more) const {
    return fat.memory() + minifat.memory() + more <= table_budget;
  }

  // Reads count sectors of a table from id on, adjacent in the file. Bytes
  // past the end of the file read as 0xFF: free entries, no sector. A read
  // that comes up short before the end of the file failed.
  status read_table_sectors(std::uint32_t id, std::size_t count, std::uint8_t* buffer) {
    const std::size_t want = count * sector_size;
    const std::uint64_t offset = sector_offset(id);
    std::size_t got = 0;
    status s = read(offset, buffer, want, got);
    if (failed(s)) return s;
    if (got < want && offset + got < file_size) return stg_e_readfault;
    std::fill(buffer + got, buffer + want, 0xFF);
    return s_ok;
  }

  // Follows a chain through table from first, claiming every id in claims,
  // for at most units units. The chain may end sooner only where may_end is
  // set (tables, which end where their chain does); a stream's chain must
  // hold units units. Ids must be below id_limit, and none may have been
  // claimed before. A run of adjacent sectors is taken in one step. On a
  // failure, out holds the chain before the break (claimed, too) and
  // stopped_at (if given) the id that broke it.
  template <typename table_type>
  status walk(const table_type& table, std::uint32_t id_limit, sector_claims& claims,
              std::uint32_t first, std::uint64_t units, bool may_end, sector_chain& out,
              std::uint32_t* stopped_at = nullptr) {
    out = sector_chain();
    const std::uint32_t limit = std::min(id_limit, table.size());
    std::uint32_t id = first;
    while (out.size() < units) {
      if (id == cfb::end_of_chain && may_end) break;
      if (id >= limit) {
        if (stopped_at) *stopped_at = id;
        return stg_e_docfilecorrupt;
      }
      std::uint32_t next = 0;
      std::uint64_t count = table.span(id, next);
      if (count > limit - id) {
        count = limit - id;  // the chain goes on past the limit: caught next round
        next = id + static_cast<std::uint32_t>(count);
      }
      if (count > units - out.size()) count = units - out.size();
      const std::uint32_t taken = claims.claim(id, static_cast<std::uint32_t>(count));
      out.append(id, taken);
      if (taken < count) {
        if (stopped_at) *stopped_at = id + taken;
        return stg_e_docfilecorrupt;
      }
      id = next;
    }
    return s_ok;
  }
};

// A stream of the document, of size bytes in units (sectors, or mini
// sectors of the mini stream).
std::unique_ptr<input_stream> make_reading_stream(std::shared_ptr<reader_core> core,
                                                  std::uint64_t size, bool mini,
                                                  sector_chain units);

// The document over a core whose tables are loaded.
std::unique_ptr<input_document> make_reader_document(std::shared_ptr<reader_core> core);

}  // namespace rcdrop::storage::reader_detail
