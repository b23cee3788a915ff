// The reader's state: the FAT, the mini FAT, the directory, and the chain
// walk that every stream and table is found by. Shared by the files of the
// reader.
//
// Reading a compound document.
//
// Everything the file says is checked before it is used: sector ids against
// the sectors the file holds, every chain for its end and for revisits, the
// directory tree for ids in range and for entries reached twice. What is only
// untidy (an unnamed root, a chain longer than its stream, streams sharing
// sectors) is read as it is, as the spreadsheet program's own reader does.
//
// Memory: the FAT held as runs, the mini FAT, the directory, and for each open
// stream its chain as runs and a read window of at most 1 MiB. No stream is
// read whole.

#pragma once

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/sector_chain.h"

namespace rcdrop::storage::reader_detail {

constexpr std::uint64_t unlimited = ~static_cast<std::uint64_t>(0);
constexpr std::size_t read_window = 1024 * 1024;

inline std::uint64_t units_for(std::uint64_t bytes, std::uint32_t unit) {
  return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

// The FAT held as runs: a run of ids whose entries each name the next id,
// the last naming any sector (a chain through adjacent sectors), or a run of
// ids with one value (free sectors, the FAT's own). A file written in one go
// needs a few runs per stream, however large.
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

  std::uint32_t size() const { return size_; }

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

// The mini FAT as it is read: its size follows what the document declares.
struct mini_fat_table {
  std::vector<std::uint32_t> entries;
  std::uint32_t size() const { return static_cast<std::uint32_t>(entries.size()); }
  std::uint32_t span(std::uint32_t id, std::uint32_t& next) const {
    next = entries[id];
    return 1;
  }
};

// The sectors one chain walk has met, as runs: a sector met twice is a loop
// or two chains sharing it.
class visited_runs {
 public:
  // False when any of count ids from first on was met before.
  bool add(std::uint32_t first, std::uint32_t count) {
    const std::uint64_t last = static_cast<std::uint64_t>(first) + count - 1;
    auto it = met_.upper_bound(first);
    if (it != met_.end() && it->first <= last) return false;
    if (it != met_.begin() && std::prev(it)->second >= first) return false;
    met_.emplace(first, static_cast<std::uint32_t>(last));
    return true;
  }

 private:
  std::map<std::uint32_t, std::uint32_t> met_;  // first id to last id
};

struct reader_core {
  std::unique_ptr<readable_file> file;
  std::uint32_t sector_size = 512;
  std::uint64_t file_size = 0;
  std::uint32_t sector_count = 0;  // sectors the file holds, the last maybe partly
  fat_table fat;                   // entries for sectors [0, sector_count)
  std::uint64_t fat_span = 0;      // sector ids the header's FAT sectors cover, held or not
  mini_fat_table minifat;

  std::vector<entry_info> entries;
  std::vector<std::uint32_t> start_sector;
  std::vector<std::uint8_t> reached;
  std::vector<std::vector<entry_id>> kids;

  std::uint64_t mini_stream_size = 0;
  bool mini_loaded = false;
  status mini_status = s_ok;
  sector_chain mini_map;  // sectors of the mini stream

  std::uint64_t sector_offset(std::uint32_t id) const {
    return (static_cast<std::uint64_t>(id) + 1) * sector_size;
  }

  // Reads one sector of a table (FAT, DIFAT, mini FAT, directory). A table
  // sector cut short by the end of the file is broken; only a stream's last
  // sector may end early, which shows as a short read.
  status read_sector(std::uint32_t id, std::uint8_t* buffer) { return read_sectors(id, 1, buffer); }

  // count sectors from id on, adjacent in the file, all whole.
  status read_sectors(std::uint32_t id, std::size_t count, std::uint8_t* buffer) {
    std::size_t got = 0;
    status s = file->read_at(sector_offset(id), buffer, count * sector_size, got);
    if (failed(s)) return s;
    return got == count * sector_size ? s_ok : stg_e_docfilecorrupt;
  }

  // Follows a chain through table from first. With a limit of units, stops
  // there (a longer chain is fine) and fails if the chain ends sooner;
  // unlimited, follows it to its end. Ids must be below id_limit, and none
  // may come twice. A run of adjacent sectors is taken in one step. On a
  // failure, out holds the chain before the break and stopped_at (if given)
  // the id that broke it.
  template <typename table_type>
  status walk(const table_type& table, std::uint32_t id_limit, std::uint32_t first,
              std::uint64_t units, sector_chain& out, std::uint32_t* stopped_at = nullptr) {
    out = sector_chain();
    const std::uint32_t limit = std::min(id_limit, table.size());
    visited_runs met;
    std::uint32_t id = first;
    while (out.size() < units) {
      if (id == cfb::end_of_chain && units == unlimited) break;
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
      if (!met.add(id, static_cast<std::uint32_t>(count))) {
        if (stopped_at) *stopped_at = id;
        return stg_e_docfilecorrupt;
      }
      out.append(id, count);
      id = next;
    }
    return s_ok;
  }

  status load_mini_stream() {
    if (!mini_loaded) {
      mini_loaded = true;
      mini_status = walk(fat, sector_count, start_sector[0],
                         units_for(mini_stream_size, sector_size), mini_map);
    }
    return mini_status;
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
