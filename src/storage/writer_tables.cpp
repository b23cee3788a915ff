// The tables written when the root is released: the directory with each
// storage's entries linked as a red-black tree, the mini FAT, the FAT made
// from every chain, the DIFAT and the header.

#include "storage/writer_core.h"

namespace rcdrop::storage::writer_detail {

namespace {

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

}  // namespace

table_layout plan_tables(std::uint32_t data_sectors) {
  std::uint32_t fat_count = (data_sectors + ids_per_sector - 1) / ids_per_sector;
  std::uint32_t difat_count = 0;
  while (true) {
    difat_count = fat_count > cfb::header_difat_count
                      ? (fat_count - static_cast<std::uint32_t>(cfb::header_difat_count) +
                         ids_per_difat - 1) /
                            ids_per_difat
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
  std::sort(links.begin(), links.end(),
            [](const link& a, const link& b) { return a.first < b.first; });

  const std::uint64_t total = static_cast<std::uint64_t>(fat_count) * ids_per_sector;
  std::vector<std::uint8_t> chunk;
  const std::size_t chunk_ids = write_buffer_limit / 4;
  std::size_t j = 0;
  for (std::uint64_t from = 0; from < total; from += chunk_ids) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk_ids, total - from));
    chunk.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      const auto id = static_cast<std::uint32_t>(from + i);
      while (j < links.size() && static_cast<std::uint64_t>(links[j].first) + links[j].count <= id)
        ++j;
      std::uint32_t v = cfb::free_sector;
      if (j < links.size() && links[j].first <= id) {
        v = id + 1 < static_cast<std::uint64_t>(links[j].first) + links[j].count ? id + 1
                                                                                 : links[j].next;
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
      std::uint64_t index =
          cfb::header_difat_count + static_cast<std::uint64_t>(d) * ids_per_difat + k;
      if (index < fat_count)
        cfb::put32(&sector[4 * k], fat_first + static_cast<std::uint32_t>(index));
    }
    cfb::put32(&sector[4 * ids_per_difat],
               d + 1 < difat_count ? difat_first + d + 1 : cfb::end_of_chain);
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

}  // namespace rcdrop::storage::writer_detail
