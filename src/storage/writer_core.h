// The writer's state: its streams' bytes and chains, and the calls that
// place bytes in the file. Shared by the files of the writer.
//
// Writing a compound document, in direct mode: version 3, 512-byte sectors.
//
// The header's place at offset 0 is left open until the root is released.
// Stream bytes go to newly allocated sectors at the end of the file as they are
// written, through a write-back buffer of at most 1 MiB per stream, so memory
// grows only with the runs of each stream's chain. A stream that stays below
// 4096 bytes is kept in memory and moves into the mini stream when it is
// released. Releasing the root writes the mini FAT, the directory (each
// storage's entries sorted and linked as a red-black tree), the FAT, any DIFAT
// sectors, and last the header.
//
// A failed write to the file is sticky: the Write that meets it reports fewer
// bytes than asked, as does every later one, and flush and release fail.
// Release still writes the tables and the header, so that a file that refused
// only some writes during the copy is left a readable document. The file is
// written under a name of its own and put at the document's path by release,
// only once the tables and header are in it.

#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/sector_chain.h"

namespace rcdrop::storage::writer_detail {

constexpr std::uint32_t sector_size = 512;
constexpr std::size_t write_buffer_limit = 1024 * 1024;
constexpr std::uint64_t stream_size_limit = 0x7FFFFFFF;
constexpr std::uint32_t ids_per_sector = sector_size / 4;
constexpr std::uint32_t ids_per_difat = ids_per_sector - 1;
// Room kept below the special sector ids for the FAT and DIFAT themselves.
constexpr std::uint32_t sector_id_limit = 0xFFF00000u;

inline std::uint64_t sector_offset(std::uint32_t id) {
  return (static_cast<std::uint64_t>(id) + 1) * sector_size;
}

// How many FAT and DIFAT sectors a document needs.
struct table_layout {
  std::uint32_t fat_count = 0;
  std::uint32_t difat_count = 0;
};

// For data_sectors sectors of streams and tables: the FAT must also cover
// its own sectors and the DIFAT's.
table_layout plan_tables(std::uint32_t data_sectors);

// The bytes of one stream. Small: all in `small`. Otherwise sectors hold the
// stream from offset 0, and the first `buffered` bytes of `buffer` the bytes
// from the end of the sectors on. The buffer is flushed when it holds
// write_buffer_limit bytes; it grows towards that by doubling from
// first_buffer_size, so that a stream of a few kilobytes (and a document of
// many) does not take a megabyte for each.
constexpr std::size_t first_buffer_size = 64 * 1024;

struct stream_data {
  std::uint64_t size = 0;
  bool big = false;
  std::vector<std::uint8_t> small;
  sector_chain sectors;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;  // of buffer: a multiple of the sector size
  std::size_t buffered = 0;

  std::uint64_t sector_bytes() const { return sectors.size() * sector_size; }

  // Makes the buffer hold at least need bytes (need <= write_buffer_limit),
  // keeping the bytes buffered.
  void reserve(std::size_t need) {
    if (need <= capacity) return;
    std::size_t grown = std::max(capacity * 2, first_buffer_size);
    while (grown < need) grown *= 2;
    grown = std::min(grown, write_buffer_limit);
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
    if (buffered > 0) std::memcpy(bigger.get(), buffer.get(), buffered);
    buffer = std::move(bigger);
    capacity = grown;
  }
};

struct out_entry {
  std::u16string name;
  entry_kind kind = entry_kind::stream;
  std::array<std::uint8_t, 16> clsid{};
  std::uint32_t state_bits = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t modified_time = 0;
  entry_id parent = 0;         // the root's own: 0
  std::vector<entry_id> kids;  // storages, in the order made

  stream_data data;  // streams
  bool finished = false;
  std::uint32_t start = cfb::end_of_chain;
};

// Every entry but the root, by its storage and then as the format orders
// sibling names, so that a name already taken in a storage is found without
// a scan of its children. Looked up by entry or by a storage and a name.
struct sibling_key {
  entry_id parent;
  const std::u16string* name;
};

struct sibling_order {
  using is_transparent = void;
  const std::vector<out_entry>* entries;

  sibling_key key(entry_id id) const { return {(*entries)[id].parent, &(*entries)[id].name}; }
  static sibling_key key(const sibling_key& k) { return k; }

  template <typename a_type, typename b_type>
  bool operator()(const a_type& a, const b_type& b) const {
    const sibling_key x = key(a);
    const sibling_key y = key(b);
    if (x.parent != y.parent) return x.parent < y.parent;
    return compare_names(*x.name, *y.name) < 0;
  }
};

inline bool valid_name(const std::u16string& name) {
  if (name.empty() || name.size() > cfb::max_name_units) return false;
  return name.find(u'\0') == std::u16string::npos;
}

// Where the document is in its life; it only moves forward. A write refused
// during the copy leaves it refused: no more bytes are taken, but the tables
// can still make a document of what is on the file. Bytes that the tables
// would place but that never reached the file (a loss in the mini stream, a
// stream in regular sectors cut back below the mini-stream cutoff, where
// readers would look for it in the mini stream) leave it unfinishable:
// release then discards the file. Release ends it.
enum class document_state : std::uint8_t { writing, refused, unfinishable, released };

struct writer_core {
  std::unique_ptr<files::writable_file> file;  // put at its name only by a whole release
  std::vector<out_entry> entries;
  std::set<entry_id, sibling_order> siblings{sibling_order{&entries}};
  // Sectors handed out so far, at the end of the file; the FAT is made from
  // the chains when the tables are written.
  std::uint32_t sectors_used = 0;
  std::vector<sector_chain> table_chains;  // the mini FAT's and the directory's
  stream_data mini;                        // the mini stream
  std::vector<std::uint32_t> minifat;
  document_state state = document_state::writing;
  status failure = s_ok;             // the first refusal's status
  std::uint64_t write_failures = 0;  // every failed write, not only the first
  status release_result = s_ok;

  void advance(document_state to) {
    if (to > state) state = to;
  }
  bool taking_writes() const { return state == document_state::writing; }
  bool released() const { return state == document_state::released; }

  void fail(status s) {
    ++write_failures;
    advance(document_state::refused);
    if (!failed(failure)) failure = failed(s) ? s : stg_e_writefault;
  }

  // Tried even after an earlier failure: the file may have refused one write
  // only, and the tables written on release can still make it a document.
  bool write_file(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    std::size_t written = 0;
    status s = file->write_at(offset, bytes, count, written);
    if (failed(s) || written != count) {
      fail(s);
      return false;
    }
    return true;
  }

  // Adds count sectors at the end of the file to the stream's chain.
  bool allocate(stream_data& d, std::uint64_t count) {
    if (sectors_used + count > sector_id_limit) {
      fail(stg_e_mediumfull);
      return false;
    }
    d.sectors.append(sectors_used, count);
    sectors_used += static_cast<std::uint32_t>(count);
    return true;
  }

  // Moves the write-back buffer to newly allocated sectors, the last one
  // padded with zeros. If the file refuses them, the stream ends where its
  // sectors already on the file do: it never claims bytes that are not there.
  bool flush_buffer(stream_data& d) {
    if (d.buffered == 0) return taking_writes();
    std::size_t count = (d.buffered + sector_size - 1) / sector_size;
    std::size_t padded = count * sector_size;  // the limit is whole sectors: within the buffer
    std::memset(d.buffer.get() + d.buffered, 0, padded - d.buffered);
    const std::uint64_t stored = d.sector_bytes();
    const std::uint32_t first = sectors_used;
    bool ok = allocate(d, count) && write_file(sector_offset(first), d.buffer.get(), padded);
    d.buffered = 0;
    // The mini stream cannot be cut back: the mini FAT already places
    // streams in it. A loss there marks the document incomplete instead.
    if (!ok && &d != &mini) truncate(d, stored);
    return ok;
  }

  // Writes over bytes that already have sectors, one run of adjacent sectors
  // at a time.
  bool write_in_place(const stream_data& d, std::uint64_t pos, const std::uint8_t* p,
                      std::uint64_t n) {
    while (n > 0) {
      std::uint64_t adjacent = 0;
      const std::uint32_t id = d.sectors.at(pos / sector_size, adjacent);
      std::uint64_t off = pos % sector_size;
      std::uint64_t len = std::min<std::uint64_t>(n, adjacent * sector_size - off);
      if (!write_file(sector_offset(id) + off, p, static_cast<std::size_t>(len))) return false;
      pos += len;
      p += len;
      n -= len;
    }
    return true;
  }

  // Appends at the end of a stream in regular sectors: the mini stream, as
  // small streams move into it, and the tables. Neither is ever flushed but
  // by an append that fills its buffer (whole sectors) or after its last
  // append, so each append starts past its last sector.
  bool append(stream_data& d, const std::uint8_t* p, std::uint64_t n) {
    while (n > 0) {
      std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, write_buffer_limit - d.buffered));
      d.reserve(d.buffered + take);
      std::memcpy(d.buffer.get() + d.buffered, p, take);
      p += take;
      d.buffered += take;
      d.size += take;
      n -= take;
      if (d.buffered >= write_buffer_limit && !flush_buffer(d)) return false;
    }
    return taking_writes();
  }

  // Lends room at the end of a stream that is not in its padded last sector:
  // in `small` while the stream stays below the cutoff, else in the
  // write-back buffer, which is flushed first when full, as an append that
  // fills it would. The room counts as written; give_back returns its unused
  // end. False when no byte can be taken: a refused write, the size limit.
  bool lend(stream_data& d, std::uint8_t*& data, std::size_t& size) {
    if (!taking_writes() || d.size >= stream_size_limit) return false;
    if (!d.big) {
      if (d.size + 1 < cfb::mini_stream_cutoff) {
        const std::size_t at = d.small.size();
        d.small.resize(cfb::mini_stream_cutoff - 1);
        data = d.small.data() + at;
        size = d.small.size() - at;
        d.size = d.small.size();
        return true;
      }
      to_big(d);
    }
    if (d.buffered >= write_buffer_limit && !flush_buffer(d)) return false;
    if (d.buffered == d.capacity) d.reserve(d.buffered + 1);
    size = static_cast<std::size_t>(
        std::min<std::uint64_t>(d.capacity - d.buffered, stream_size_limit - d.size));
    data = d.buffer.get() + d.buffered;
    d.buffered += size;
    d.size += size;
    return true;
  }

  void give_back(stream_data& d, std::size_t count) {
    d.size -= count;
    if (!d.big) {
      d.small.resize(static_cast<std::size_t>(d.size));
      return;
    }
    d.buffered -= count;
    // Room lent across the cutoff and handed back below it: the stream is
    // small again, as if the room had never been lent. Readers look for a
    // stream below the cutoff in the mini stream. Nothing has reached its
    // sectors yet (the buffer flushes at a megabyte), so every byte is here.
    if (d.size < cfb::mini_stream_cutoff && d.sectors.empty()) {
      d.small.assign(d.buffer.get(), d.buffer.get() + d.buffered);
      d.big = false;
      d.buffered = 0;
    }
  }

  // Reaching the cutoff: the bytes so far go to the write-back buffer.
  void to_big(stream_data& d) {
    d.big = true;
    d.reserve(d.small.size());
    if (!d.small.empty()) std::memcpy(d.buffer.get(), d.small.data(), d.small.size());
    d.buffered = d.small.size();
    d.small = std::vector<std::uint8_t>();  // its capacity too
  }

  // Cuts a big stream back to size bytes, freeing the sectors past it.
  void truncate(stream_data& d, std::uint64_t size) {
    if (size >= d.sector_bytes()) {
      d.buffered = static_cast<std::size_t>(size - d.sector_bytes());
    } else {
      d.buffered = 0;
      // The sectors past it are in no chain any more: free in the FAT.
      d.sectors.truncate((size + sector_size - 1) / sector_size);
    }
    if (d.big && size > 0 && size < cfb::mini_stream_cutoff) advance(document_state::unfinishable);
    d.size = size;
  }

  // Writes n bytes over bytes the stream holds, from pos on; its length
  // stays. False when the file refused them.
  bool overwrite(stream_data& d, std::uint64_t pos, const std::uint8_t* p, std::uint64_t n) {
    if (!taking_writes()) return false;
    if (!d.big) {
      std::memcpy(d.small.data() + pos, p, static_cast<std::size_t>(n));
      return true;
    }
    // Sectors first, then the buffer.
    const std::uint64_t stored = d.sector_bytes();
    const std::uint64_t in_sectors = pos < stored ? std::min(pos + n, stored) - pos : 0;
    if (in_sectors > 0 && !write_in_place(d, pos, p, in_sectors)) return false;
    if (in_sectors < n) {
      std::memcpy(d.buffer.get() + (pos + in_sectors - stored), p + in_sectors,
                  static_cast<std::size_t>(n - in_sectors));
    }
    return true;
  }

  // A released stream: small ones move into the mini stream, big ones flush.
  void finish(entry_id id) {
    out_entry& e = entries[id];
    if (e.finished) return;
    e.finished = true;
    stream_data& d = e.data;
    if (d.size == 0) {
      e.start = cfb::end_of_chain;
    } else if (d.big) {
      flush_buffer(d);
      e.start = d.sectors.front();
    } else {
      auto first = static_cast<std::uint32_t>(minifat.size());
      std::uint64_t units = (d.size + cfb::mini_sector_size - 1) / cfb::mini_sector_size;
      d.small.resize(units * cfb::mini_sector_size, 0);
      mini.big = true;
      const std::uint64_t failures_before = write_failures;
      append(mini, d.small.data(), d.small.size());
      if (write_failures != failures_before) advance(document_state::unfinishable);
      for (std::uint64_t i = 0; i < units; ++i) {
        minifat.push_back(i + 1 < units ? static_cast<std::uint32_t>(first + i + 1)
                                        : cfb::end_of_chain);
      }
      e.start = first;
    }
    // Its capacity too: a loan reserved 4 KiB for every small stream, and a
    // document of many would keep them all until its release.
    d.small = std::vector<std::uint8_t>();
    d.buffer.reset();
    d.capacity = 0;
    d.buffered = 0;
  }

  // Writes bytes to new sectors; returns the first one.
  std::uint32_t write_table(const std::vector<std::uint8_t>& bytes) {
    stream_data d;
    d.big = true;
    append(d, bytes.data(), bytes.size());
    flush_buffer(d);
    table_chains.push_back(d.sectors);
    return d.sectors.front();
  }

  // Removes the entries from first on, all made by one element copy, and
  // frees their sectors: an element is handed over whole or not at all. The
  // cost follows the entries removed: in a storage made before them they
  // are the last children, as they were made last.
  void discard_from(entry_id first) {
    for (entry_id id = first; id < entries.size(); ++id) {
      out_entry& e = entries[id];
      siblings.erase(id);
      if (e.parent < first) {
        std::vector<entry_id>& kids = entries[e.parent].kids;
        while (!kids.empty() && kids.back() >= first) kids.pop_back();
      }
      if (e.kind != entry_kind::stream || !e.finished || e.data.size == 0) continue;
      if (!e.data.big) {
        std::uint64_t units = (e.data.size + cfb::mini_sector_size - 1) / cfb::mini_sector_size;
        for (std::uint64_t k = 0; k < units; ++k) minifat[e.start + k] = cfb::free_sector;
      }
    }
    entries.resize(first);
  }

  std::vector<std::uint8_t> directory_bytes();
  status release();
  void write_tables();
  void write_fat(std::uint32_t fat_first, std::uint32_t fat_count, std::uint32_t difat_first,
                 std::uint32_t difat_count);
};

}  // namespace rcdrop::storage::writer_detail
