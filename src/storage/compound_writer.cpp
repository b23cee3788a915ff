// Writing a compound document, in direct mode: version 3, 512-byte sectors.
//
// The header's place at offset 0 is left open until the root is released.
// Stream bytes go to newly allocated sectors at the end of the file as they are
// written, through a write-back buffer of at most 1 MiB per stream, so memory
// grows only with a stream's sector map and the FAT. A stream that stays below
// 4096 bytes is kept in memory and moves into the mini stream when it is
// released. Releasing the root writes the mini FAT, the directory (each
// storage's entries sorted and linked as a red-black tree), the FAT, any DIFAT
// sectors, and last the header.
//
// A failed write to the file is sticky: the Write that meets it reports fewer
// bytes than asked, as does every later one, and flush and release fail.
// Release still writes the tables and the header, so that a file that refused
// only some writes is left a readable document.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/sector_chain.h"
#include "storage/stream_seek.h"

namespace rcdrop::storage {
namespace {

constexpr std::uint32_t sector_size = 512;
constexpr std::size_t write_buffer_limit = 1024 * 1024;
constexpr std::uint64_t stream_size_limit = 0x7FFFFFFF;
constexpr std::uint32_t ids_per_sector = sector_size / 4;
constexpr std::uint32_t ids_per_difat = ids_per_sector - 1;
// Room kept below the special sector ids for the FAT and DIFAT themselves.
constexpr std::uint32_t sector_id_limit = 0xFFF00000u;

std::uint64_t sector_offset(std::uint32_t id) {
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
// from the end of the sectors on. The buffer is taken whole (write_buffer_limit
// bytes) when first needed, so that an append never grows it.
struct stream_data {
  std::uint64_t size = 0;
  bool big = false;
  std::vector<std::uint8_t> small;
  sector_chain sectors;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffered = 0;

  std::uint64_t sector_bytes() const { return sectors.size() * sector_size; }
};

struct out_entry {
  std::u16string name;
  entry_kind kind = entry_kind::stream;
  std::array<std::uint8_t, 16> clsid{};
  std::uint32_t state_bits = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t modified_time = 0;
  std::vector<entry_id> kids;  // storages

  stream_data data;            // streams
  bool finished = false;
  std::uint32_t start = cfb::end_of_chain;
};

bool valid_name(const std::u16string& name) {
  if (name.empty() || name.size() > cfb::max_name_units) return false;
  return name.find(u'\0') == std::u16string::npos;
}

struct writer_core {
  std::unique_ptr<writable_file> file;
  file_env* env = nullptr;
  std::string path;  // removed again when release cannot make it a document
  std::vector<out_entry> entries;
  // Sectors handed out so far, at the end of the file; the FAT is made from
  // the chains when the tables are written.
  std::uint32_t sectors_used = 0;
  std::vector<sector_chain> table_chains;  // the mini FAT's and the directory's
  stream_data mini;                   // the mini stream
  std::vector<std::uint32_t> minifat;
  status failure = s_ok;
  std::uint64_t write_failures = 0;  // every failed write, not only the first
  bool released = false;
  status release_result = s_ok;
  // Bytes of streams already placed in the mini stream did not reach the file,
  // or a stream in regular sectors was cut back below the mini-stream cutoff,
  // where readers would look for it in the mini stream: the document cannot be
  // finished as it is.
  bool mini_incomplete = false;

  void fail(status s) {
    ++write_failures;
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
    if (d.buffered == 0) return !failed(failure);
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

  // Appends at the end of a big stream; p may be null for zeros.
  bool append(stream_data& d, const std::uint8_t* p, std::uint64_t n) {
    if (d.size < d.sector_bytes()) {
      // Fill the padded tail of the last sector first.
      std::uint64_t room = std::min<std::uint64_t>(n, d.sector_bytes() - d.size);
      static const std::uint8_t zeros[sector_size] = {};
      if (!write_in_place(d, d.size, p ? p : zeros, room)) return false;
      d.size += room;
      n -= room;
      if (p) p += room;
    }
    while (n > 0) {
      if (!d.buffer) d.buffer.reset(new std::uint8_t[write_buffer_limit]);
      std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, write_buffer_limit - d.buffered));
      if (p) {
        std::memcpy(d.buffer.get() + d.buffered, p, take);
        p += take;
      } else {
        std::memset(d.buffer.get() + d.buffered, 0, take);
      }
      d.buffered += take;
      d.size += take;
      n -= take;
      if (d.buffered >= write_buffer_limit && !flush_buffer(d)) return false;
    }
    return !failed(failure);
  }

  // Lends room at the end of a stream that is not in its padded last sector:
  // in `small` while the stream stays below the cutoff, else in the
  // write-back buffer, which is flushed first when full, as an append that
  // fills it would. The room counts as written; give_back returns its unused
  // end. False when no byte can be taken: a refused write, the size limit.
  bool lend(stream_data& d, std::uint8_t*& data, std::size_t& size) {
    if (failed(failure) || d.size >= stream_size_limit) return false;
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
    if (!d.buffer) d.buffer.reset(new std::uint8_t[write_buffer_limit]);
    size = static_cast<std::size_t>(std::min<std::uint64_t>(write_buffer_limit - d.buffered,
                                                            stream_size_limit - d.size));
    data = d.buffer.get() + d.buffered;
    d.buffered += size;
    d.size += size;
    return true;
  }

  void give_back(stream_data& d, std::size_t count) {
    d.size -= count;
    if (d.big) {
      d.buffered -= count;
    } else {
      d.small.resize(static_cast<std::size_t>(d.size));
    }
  }

  // Reaching the cutoff: the bytes so far go to the write-back buffer.
  void to_big(stream_data& d) {
    d.big = true;
    if (!d.buffer) d.buffer.reset(new std::uint8_t[write_buffer_limit]);
    if (!d.small.empty()) std::memcpy(d.buffer.get(), d.small.data(), d.small.size());
    d.buffered = d.small.size();
    d.small = {};
  }

  // Extends a big stream with zeros up to new_size. Whole sectors are only
  // allocated: a file reads as zeros where nothing was written.
  bool fill_gap(stream_data& d, std::uint64_t new_size) {
    std::uint64_t to_boundary = std::min<std::uint64_t>(new_size - d.size, (sector_size - d.size % sector_size) % sector_size);
    if (!append(d, nullptr, to_boundary)) return false;
    std::uint64_t whole = (new_size - d.size) / sector_size;
    if (whole > 0) {
      if (!flush_buffer(d) || !allocate(d, whole)) return false;
      d.size += whole * sector_size;
    }
    return append(d, nullptr, new_size - d.size);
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
    if (d.big && size > 0 && size < cfb::mini_stream_cutoff) mini_incomplete = true;
    d.size = size;
  }

  // Writes n bytes at pos. Returns the count taken (n cut at the size limit),
  // or 0 if the file refused bytes; the stream then keeps the length (and the
  // form, small or not) that the earlier Writes reported.
  std::uint64_t write(stream_data& d, std::uint64_t pos, const std::uint8_t* p, std::uint64_t n) {
    if (failed(failure) || pos >= stream_size_limit) return 0;
    n = std::min(n, stream_size_limit - pos);
    if (n == 0) return 0;
    const bool was_small = !d.big;
    std::vector<std::uint8_t> small_before;
    if (was_small) {
      if (pos + n < cfb::mini_stream_cutoff) {
        if (d.small.size() < pos + n) d.small.resize(pos + n, 0);
        std::memcpy(d.small.data() + pos, p, n);
        d.size = d.small.size();
        return n;
      }
      small_before = d.small;
      to_big(d);
    }
    const std::uint64_t size_before = d.size;
    bool ok = true;
    if (pos > d.size) ok = fill_gap(d, pos);
    std::uint64_t done = 0;
    if (ok && pos < d.size) {
      // Overwrite: sectors first, then the buffer.
      std::uint64_t end = std::min(d.size, pos + n);
      std::uint64_t in_sectors = pos < d.sector_bytes() ? std::min(end, d.sector_bytes()) - pos : 0;
      if (in_sectors > 0) ok = write_in_place(d, pos, p, in_sectors);
      done = in_sectors;
      if (ok && pos + done < end) {
        std::uint64_t at = pos + done - d.sector_bytes();
        std::memcpy(d.buffer.get() + at, p + done, end - pos - done);
        done = end - pos;
      }
    }
    if (ok && done < n) ok = append(d, p + done, n - done);
    if (ok && !failed(failure)) return n;
    if (was_small) {
      truncate(d, 0);
      d.big = false;
      d.small = std::move(small_before);
      d.size = d.small.size();
    } else if (d.size > size_before) {
      truncate(d, size_before);
    }
    return 0;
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
      if (write_failures != failures_before) mini_incomplete = true;
      for (std::uint64_t i = 0; i < units; ++i) {
        minifat.push_back(i + 1 < units ? static_cast<std::uint32_t>(first + i + 1) : cfb::end_of_chain);
      }
      e.start = first;
    }
    d.small = {};
    d.buffer.reset();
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
  // frees their sectors: an element is handed over whole or not at all.
  void discard_from(entry_id first) {
    for (entry_id id = first; id < entries.size(); ++id) {
      out_entry& e = entries[id];
      if (e.kind != entry_kind::stream || !e.finished || e.data.size == 0) continue;
      if (!e.data.big) {
        std::uint64_t units = (e.data.size + cfb::mini_sector_size - 1) / cfb::mini_sector_size;
        for (std::uint64_t k = 0; k < units; ++k) minifat[e.start + k] = cfb::free_sector;
      }
    }
    for (out_entry& e : entries) {
      if (e.kind == entry_kind::stream) continue;
      e.kids.erase(std::remove_if(e.kids.begin(), e.kids.end(), [&](entry_id k) { return k >= first; }),
                   e.kids.end());
    }
    entries.resize(first);
  }

  std::vector<std::uint8_t> directory_bytes();
  status release();
  void write_tables();
  void write_fat(std::uint32_t fat_first, std::uint32_t fat_count, std::uint32_t difat_first,
                 std::uint32_t difat_count);
};

// Links each storage's children as a red-black tree: a balanced tree over the
// sorted names, the nodes of an incomplete deepest level red, all others
// black. Every path from a node down then meets the same number of black
// nodes and no red node has a red child.
struct tree_links {
  std::vector<std::uint32_t> left, right, child;
  std::vector<std::uint8_t> color;
};

tree_links link_trees(const std::vector<out_entry>& entries) {
  tree_links t;
  std::size_t n = entries.size();
  t.left.assign(n, cfb::no_stream);
  t.right.assign(n, cfb::no_stream);
  t.child.assign(n, cfb::no_stream);
  t.color.assign(n, cfb::color_black);
  struct range {
    std::size_t lo, hi, depth;
    std::uint32_t* slot;
  };
  std::vector<range> todo;
  for (std::size_t s = 0; s < n; ++s) {
    if (entries[s].kind == entry_kind::stream || entries[s].kids.empty()) continue;
    std::vector<entry_id> sorted = entries[s].kids;
    std::stable_sort(sorted.begin(), sorted.end(), [&](entry_id a, entry_id b) {
      return compare_names(entries[a].name, entries[b].name) < 0;
    });
    std::size_t deepest = 0;
    while ((static_cast<std::size_t>(2) << deepest) <= sorted.size()) ++deepest;
    const bool full = sorted.size() + 1 == static_cast<std::size_t>(2) << deepest;
    todo.push_back({0, sorted.size(), 0, &t.child[s]});
    while (!todo.empty()) {
      range r = todo.back();
      todo.pop_back();
      if (r.lo >= r.hi) continue;
      std::size_t mid = r.lo + (r.hi - r.lo) / 2;
      entry_id id = sorted[mid];
      *r.slot = id;
      t.color[id] = r.depth == deepest && !full && deepest > 0 ? cfb::color_red : cfb::color_black;
      todo.push_back({r.lo, mid, r.depth + 1, &t.left[id]});
      todo.push_back({mid + 1, r.hi, r.depth + 1, &t.right[id]});
    }
  }
  return t;
}

table_layout plan_tables(std::uint32_t data_sectors) {
  std::uint32_t fat_count = (data_sectors + ids_per_sector - 1) / ids_per_sector;
  std::uint32_t difat_count = 0;
  while (true) {
    difat_count = fat_count > cfb::header_difat_count
                      ? (fat_count - static_cast<std::uint32_t>(cfb::header_difat_count) + ids_per_difat - 1) / ids_per_difat
                      : 0;
    if (static_cast<std::uint64_t>(fat_count) * ids_per_sector >=
        static_cast<std::uint64_t>(data_sectors) + fat_count + difat_count) {
      break;
    }
    ++fat_count;
  }
  return {fat_count, difat_count};
}

// The FAT, made from every chain in the document: each run of a chain
// links its sectors in turn and its last to the next run; sectors in no
// chain are free. Written a megabyte at a time.
void writer_core::write_fat(std::uint32_t fat_first, std::uint32_t fat_count,
                            std::uint32_t difat_first, std::uint32_t difat_count) {
  struct link {
    std::uint32_t first, count, next;
  };
  std::vector<link> links;
  auto add = [&](const sector_chain& chain) {
    const std::vector<sector_run>& runs = chain.runs();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      links.push_back({runs[i].first, runs[i].count,
                       i + 1 < runs.size() ? runs[i + 1].first : cfb::end_of_chain});
    }
  };
  for (const out_entry& e : entries) {
    if (e.kind == entry_kind::stream && e.data.big) add(e.data.sectors);
  }
  add(mini.sectors);
  for (const sector_chain& chain : table_chains) add(chain);
  std::sort(links.begin(), links.end(), [](const link& a, const link& b) { return a.first < b.first; });

  const std::uint64_t total = static_cast<std::uint64_t>(fat_count) * ids_per_sector;
  std::vector<std::uint8_t> chunk;
  const std::size_t chunk_ids = write_buffer_limit / 4;
  std::size_t j = 0;
  for (std::uint64_t from = 0; from < total; from += chunk_ids) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_ids, total - from));
    chunk.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      const auto id = static_cast<std::uint32_t>(from + i);
      while (j < links.size() && static_cast<std::uint64_t>(links[j].first) + links[j].count <= id) ++j;
      std::uint32_t v = cfb::free_sector;
      if (j < links.size() && links[j].first <= id) {
        v = id + 1 < static_cast<std::uint64_t>(links[j].first) + links[j].count ? id + 1 : links[j].next;
      } else if (id >= fat_first && id < fat_first + fat_count) {
        v = cfb::fat_sector;
      } else if (id >= difat_first && id < difat_first + difat_count) {
        v = cfb::difat_sector;
      }
      cfb::put32(&chunk[4 * i], v);
    }
    write_file(sector_offset(fat_first) + from * 4, chunk.data(), chunk.size());
  }
}

std::vector<std::uint8_t> writer_core::directory_bytes() {
  tree_links t = link_trees(entries);
  const std::size_t per_sector = sector_size / cfb::dir_entry_size;
  std::size_t slots = (entries.size() + per_sector - 1) / per_sector * per_sector;
  std::vector<std::uint8_t> bytes(slots * cfb::dir_entry_size, 0);
  for (std::size_t i = 0; i < slots; ++i) {
    std::uint8_t* e = bytes.data() + i * cfb::dir_entry_size;
    cfb::put32(e + cfb::dir::left, cfb::no_stream);
    cfb::put32(e + cfb::dir::right, cfb::no_stream);
    cfb::put32(e + cfb::dir::child, cfb::no_stream);
    if (i >= entries.size()) continue;
    const out_entry& x = entries[i];
    for (std::size_t k = 0; k < x.name.size(); ++k) cfb::put16(e + 2 * k, x.name[k]);
    cfb::put16(e + cfb::dir::name_length, static_cast<std::uint16_t>(2 * (x.name.size() + 1)));
    e[cfb::dir::type] = static_cast<std::uint8_t>(x.kind);
    e[cfb::dir::color] = t.color[i];
    cfb::put32(e + cfb::dir::left, t.left[i]);
    cfb::put32(e + cfb::dir::right, t.right[i]);
    cfb::put32(e + cfb::dir::child, t.child[i]);
    std::copy(x.clsid.begin(), x.clsid.end(), e + cfb::dir::clsid);
    cfb::put32(e + cfb::dir::state_bits, x.state_bits);
    cfb::put64(e + cfb::dir::creation_time, x.creation_time);
    cfb::put64(e + cfb::dir::modified_time, x.modified_time);
    if (x.kind == entry_kind::stream) {
      cfb::put32(e + cfb::dir::start_sector, x.start);
      cfb::put32(e + cfb::dir::size, static_cast<std::uint32_t>(x.data.size));
    } else if (x.kind == entry_kind::root) {
      cfb::put32(e + cfb::dir::start_sector, mini.sectors.front());
      cfb::put32(e + cfb::dir::size, static_cast<std::uint32_t>(mini.size));
    }
  }
  return bytes;
}

void writer_core::write_tables() {
  for (entry_id id = 0; id < entries.size(); ++id) {
    if (entries[id].kind == entry_kind::stream) finish(id);
  }
  flush_buffer(mini);

  std::uint32_t minifat_first = cfb::end_of_chain;
  std::uint32_t minifat_count = 0;
  if (!minifat.empty()) {
    std::size_t padded = (minifat.size() + ids_per_sector - 1) / ids_per_sector * ids_per_sector;
    std::vector<std::uint8_t> bytes(padded * 4, 0xFF);
    for (std::size_t i = 0; i < minifat.size(); ++i) cfb::put32(&bytes[4 * i], minifat[i]);
    minifat_first = write_table(bytes);
    minifat_count = static_cast<std::uint32_t>(padded / ids_per_sector);
  }
  std::uint32_t dir_first = write_table(directory_bytes());

  const std::uint32_t data_sectors = sectors_used;
  const table_layout layout = plan_tables(data_sectors);
  const std::uint32_t fat_count = layout.fat_count;
  const std::uint32_t difat_count = layout.difat_count;
  const std::uint32_t fat_first = data_sectors;
  const std::uint32_t difat_first = data_sectors + fat_count;
  write_fat(fat_first, fat_count, difat_first, difat_count);
  std::vector<std::uint8_t> sector(sector_size);
  for (std::uint32_t d = 0; d < difat_count; ++d) {
    std::fill(sector.begin(), sector.end(), 0xFF);
    for (std::uint32_t k = 0; k < ids_per_difat; ++k) {
      std::uint64_t index = cfb::header_difat_count + static_cast<std::uint64_t>(d) * ids_per_difat + k;
      if (index < fat_count) cfb::put32(&sector[4 * k], fat_first + static_cast<std::uint32_t>(index));
    }
    cfb::put32(&sector[4 * ids_per_difat], d + 1 < difat_count ? difat_first + d + 1 : cfb::end_of_chain);
    write_file(sector_offset(difat_first + d), sector.data(), sector.size());
  }

  std::uint8_t h[cfb::header_size] = {};
  std::memcpy(h, cfb::signature, sizeof cfb::signature);
  cfb::put16(h + cfb::hdr::minor_version, 0x003E);
  cfb::put16(h + cfb::hdr::major_version, 3);
  cfb::put16(h + cfb::hdr::byte_order, 0xFFFE);
  cfb::put16(h + cfb::hdr::sector_shift, 9);
  cfb::put16(h + cfb::hdr::mini_sector_shift, 6);
  cfb::put32(h + cfb::hdr::fat_sector_count, fat_count);
  cfb::put32(h + cfb::hdr::first_dir_sector, dir_first);
  cfb::put32(h + cfb::hdr::mini_cutoff, cfb::mini_stream_cutoff);
  cfb::put32(h + cfb::hdr::first_minifat_sector, minifat_first);
  cfb::put32(h + cfb::hdr::minifat_sector_count, minifat_count);
  cfb::put32(h + cfb::hdr::first_difat_sector, difat_count > 0 ? difat_first : cfb::end_of_chain);
  cfb::put32(h + cfb::hdr::difat_sector_count, difat_count);
  for (std::size_t i = 0; i < cfb::header_difat_count; ++i) {
    cfb::put32(h + cfb::hdr::difat + 4 * i,
               i < fat_count ? fat_first + static_cast<std::uint32_t>(i) : cfb::free_sector);
  }
  write_file(0, h, sizeof h);

}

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

// One stream being written. Loans (next) append at the end; write and seek
// place bytes anywhere, through the same core.
class writing_stream final : public output_stream {
 public:
  writing_stream(std::shared_ptr<writer_core> core, entry_id id)
      : core_(std::move(core)), id_(id) {}
  ~writing_stream() override {
    if (core_->released) return;
    commit_tail();
    core_->finish(id_);
  }

  bool next(std::uint8_t*& data, std::size_t& size) override {
    if (core_->released || !commit_tail()) return false;
    stream_data& d = core_->entries[id_].data;
    if (d.big && d.size < d.sector_bytes()) {
      // After a flush the last sector is on the file, padded: the room there
      // is lent from a scratch copy and written in place when the loan ends.
      if (failed(core_->failure)) return false;
      tail_at_ = d.size;
      tail_size_ = static_cast<std::size_t>(d.sector_bytes() - d.size);
      d.size += tail_size_;
      data = tail_;
      size = tail_size_;
      return true;
    }
    return core_->lend(d, data, size);
  }

  void back_up(std::size_t count) override {
    stream_data& d = core_->entries[id_].data;
    if (tail_size_ > 0) {
      tail_size_ -= count;
      d.size -= count;
      return;
    }
    core_->give_back(d, count);
  }

  std::uint64_t byte_count() const override { return core_->entries[id_].data.size; }

  status patch_at(std::int64_t offset, const void* bytes, std::size_t count) override {
    if (offset < 0) return stg_e_invalidfunction;
    if (core_->released || !commit_tail()) return s_false;
    stream_data& d = core_->entries[id_].data;
    const std::uint64_t n = core_->write(d, static_cast<std::uint64_t>(offset),
                                         static_cast<const std::uint8_t*>(bytes), count);
    return n == count ? s_ok : s_false;
  }

  std::uint32_t write(const void* buffer, std::uint32_t count) override {
    if (core_->released || !commit_tail()) return 0;
    stream_data& d = core_->entries[id_].data;
    std::uint64_t n = core_->write(d, pos_, static_cast<const std::uint8_t*>(buffer), count);
    pos_ += n;
    return static_cast<std::uint32_t>(n);
  }

  status seek(std::int64_t offset, seek_origin origin) override {
    std::uint64_t target = 0;
    const status s = seek_target(pos_, offset, origin, target);
    if (failed(s)) return s;
    pos_ = target;
    return s_ok;
  }

  status flush() override {
    if (core_->released) return core_->release_result;
    commit_tail();
    stream_data& d = core_->entries[id_].data;
    if (d.big) core_->flush_buffer(d);
    return core_->failure;
  }

 private:
  // Writes a loan of the padded last sector in place; if the file refuses
  // it, the stream ends where it did before the loan.
  bool commit_tail() {
    if (tail_size_ == 0) return true;
    stream_data& d = core_->entries[id_].data;
    const std::size_t n = tail_size_;
    tail_size_ = 0;
    if (core_->write_in_place(d, tail_at_, tail_, n)) return true;
    d.size = tail_at_;
    return false;
  }

  std::shared_ptr<writer_core> core_;
  entry_id id_;
  std::uint64_t pos_ = 0;  // of write; loans always append
  std::uint64_t tail_at_ = 0;
  std::size_t tail_size_ = 0;  // of a loan in the padded last sector
  std::uint8_t tail_[sector_size];
};

class writer_document final : public output_document {
 public:
  explicit writer_document(std::shared_ptr<writer_core> core) : core_(std::move(core)) {}
  ~writer_document() override { release(); }

  entry_id root() const override { return 0; }

  status create_stream(entry_id storage, const std::u16string& name,
                       std::unique_ptr<output_stream>& out) override {
    out.reset();
    entry_id id = 0;
    status s = add_entry(storage, name, entry_kind::stream, id);
    if (failed(s)) return s;
    out = std::make_unique<writing_stream>(core_, id);
    return s_ok;
  }

  status create_storage(entry_id storage, const std::u16string& name, entry_id& out) override {
    return add_entry(storage, name, entry_kind::storage, out);
  }

  status set_storage_info(entry_id storage, const std::array<std::uint8_t, 16>& clsid,
                          std::uint32_t state_bits) override {
    if (core_->released) return stg_e_reverted;
    if (!is_storage(storage)) return stg_e_invalidparameter;
    core_->entries[storage].clsid = clsid;
    core_->entries[storage].state_bits = state_bits;
    return s_ok;
  }

  status move_element_to(input_document& from, const std::u16string& name) override;

  status release() override { return core_->release(); }

 private:
  bool is_storage(entry_id id) const {
    return id < core_->entries.size() && core_->entries[id].kind != entry_kind::stream;
  }

  bool holds(entry_id storage, const std::u16string& name) const {
    for (entry_id k : core_->entries[storage].kids) {
      if (compare_names(core_->entries[k].name, name) == 0) return true;
    }
    return false;
  }

  status add_entry(entry_id storage, const std::u16string& name, entry_kind kind, entry_id& out) {
    if (core_->released) return stg_e_reverted;
    if (!is_storage(storage)) return stg_e_invalidparameter;
    if (!valid_name(name)) return stg_e_invalidname;
    if (holds(storage, name)) return stg_e_filealreadyexists;
    if (core_->entries.size() >= cfb::max_regular_sector) return stg_e_insufficientmemory;
    out = static_cast<entry_id>(core_->entries.size());
    core_->entries.emplace_back();
    core_->entries.back().name = name;
    core_->entries.back().kind = kind;
    core_->entries[storage].kids.push_back(out);
    return s_ok;
  }

  status copy_element(input_document& from, entry_id source);
  status copy_stream(input_document& from, entry_id source, entry_id storage);

  std::shared_ptr<writer_core> core_;
};

// The input's windows go to the output's room: one copy per window.
status writer_document::copy_stream(input_document& from, entry_id source, entry_id storage) {
  const entry_info& info = from.info(source);
  std::unique_ptr<input_stream> in;
  status s = from.open_stream(source, in);
  if (failed(s)) return s;
  std::unique_ptr<output_stream> out;
  s = create_stream(storage, info.name, out);
  if (failed(s)) return s;
  std::uint64_t left = info.size;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  while (left > 0) {
    if (!in->next(data, size)) return stg_e_readfault;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (!out->append(data, take)) {
      return failed(core_->failure) ? core_->failure : stg_e_mediumfull;
    }
    left -= take;
  }
  // Bytes still in the write-back buffer would otherwise reach the file only
  // when the stream is released, where a refusal goes unseen by this copy.
  return out->flush();
}

status writer_document::move_element_to(input_document& from, const std::u16string& name) {
  if (core_->released) return stg_e_reverted;
  entry_id source = 0;
  status s = from.find_child(from.root(), name, source);
  if (failed(s)) return s;
  if (holds(root(), name)) return stg_e_filealreadyexists;
  const auto first_new = static_cast<entry_id>(core_->entries.size());
  s = copy_element(from, source);
  if (failed(s)) core_->discard_from(first_new);
  return s;
}

status writer_document::copy_element(input_document& from, entry_id source) {
  const entry_info& top = from.info(source);
  if (top.kind == entry_kind::stream) return copy_stream(from, source, root());
  if (top.kind != entry_kind::storage) return stg_e_invalidparameter;
  status s;

  // Storages are copied with an explicit stack, however deep they nest.
  struct pending {
    entry_id source, target;
  };
  std::vector<pending> todo;
  auto add_storage = [&](entry_id src, entry_id parent) -> status {
    const entry_info& i = from.info(src);
    entry_id made = 0;
    status r = create_storage(parent, i.name, made);
    if (failed(r)) return r;
    out_entry& e = core_->entries[made];
    e.clsid = i.clsid;
    e.state_bits = i.state_bits;
    e.creation_time = i.creation_time;
    e.modified_time = i.modified_time;
    todo.push_back({src, made});
    return s_ok;
  };
  s = add_storage(source, root());
  std::vector<entry_id> kids;
  while (!failed(s) && !todo.empty()) {
    pending p = todo.back();
    todo.pop_back();
    s = from.children(p.source, kids);
    for (std::size_t i = 0; !failed(s) && i < kids.size(); ++i) {
      entry_kind kind = from.info(kids[i]).kind;
      if (kind == entry_kind::stream) {
        s = copy_stream(from, kids[i], p.target);
      } else if (kind == entry_kind::storage) {
        s = add_storage(kids[i], p.target);
      } else {
        s = stg_e_docfilecorrupt;
      }
    }
  }
  return s;
}

}  // namespace

status create_docfile(const std::string& path, std::unique_ptr<output_document>& out,
                      file_env& env) {
  out.reset();
  auto core = std::make_shared<writer_core>();
  status s = env.create_writable(path, core->file);
  if (failed(s)) return s;
  core->env = &env;
  core->path = path;
  core->entries.emplace_back();
  core->entries[0].name = u"Root Entry";
  core->entries[0].kind = entry_kind::root;
  out = std::make_unique<writer_document>(std::move(core));
  return s_ok;
}

}  // namespace rcdrop::storage
