/*
 * Builds the image of a compound file field by field from a flat list of nodes, without the
 * storage layer's writer. Sector numbers are handed out first, in the order mini stream, mini FAT,
 * directory, FAT, large streams; then the file is allocated and filled at offsets derived from
 * those numbers. Node 0 is the root, so the list must not be empty, and parents are indexes into
 * the same list. The numbers are returned in the raw_doc beside the image.
 */
#include "kit/raw_document.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rcdrop::test {

namespace cfb = storage::cfb;
namespace hdr = storage::cfb::hdr;
namespace dir = storage::cfb::dir;

// shift is the base-2 logarithm of the sector size: 9 gives 512 bytes and a version 3 header, and
// other values are marked version 4, whose sectors are 4096 bytes (shift 12).
raw_doc build_raw(const std::vector<raw_node>& nodes, unsigned shift) {
  raw_doc d;
  d.ss = 1u << shift;
  const std::uint32_t ss = d.ss;
  const std::uint32_t per_fat = ss / 4;
  const std::size_t n = nodes.size();
  // Empty streams keep this value, as they own no sector.
  d.start.assign(n, end_of_chain);

  std::vector<std::vector<std::uint32_t>> children(n);
  for (std::size_t i = 1; i < n; ++i)
    children[nodes[i].parent].push_back(static_cast<std::uint32_t>(i));

  // Mini stream and mini FAT.
  bytes mini;
  std::vector<std::uint32_t> minifat;
  for (std::size_t i = 0; i < n; ++i) {
    const bytes& b = nodes[i].data;
    if (nodes[i].type != 2 || b.empty() || b.size() >= cfb::mini_stream_cutoff) continue;
    std::uint32_t units =
        static_cast<std::uint32_t>((b.size() + cfb::mini_sector_size - 1) / cfb::mini_sector_size);
    // minifat has one slot per 64-byte unit, so its length is the next free unit. A first stream
    // of 100 bytes takes units 0 and 1: slot 0 holds 1, slot 1 ends the chain, and mini is padded
    // to 128 bytes so that the next stream starts on unit 2.
    d.start[i] = static_cast<std::uint32_t>(minifat.size());
    for (std::uint32_t k = 0; k < units; ++k) {
      minifat.push_back(k + 1 < units ? static_cast<std::uint32_t>(minifat.size() + 1)
                                      : end_of_chain);
    }
    mini.insert(mini.end(), b.begin(), b.end());
    mini.resize(minifat.size() * cfb::mini_sector_size, 0);
  }
  std::uint32_t next = 0;
  // Numbers rise without gaps, so the sectors of one group or stream lie side by side and a single
  // copy fills them.
  auto take = [&](std::vector<std::uint32_t>& ids, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) ids.push_back(next++);
  };
  take(d.mini_sectors, (mini.size() + ss - 1) / ss);
  take(d.minifat_sectors, (minifat.size() * 4 + ss - 1) / ss);
  take(d.dir_sectors, (n * cfb::dir_entry_size + ss - 1) / ss);
  // Counted ahead because the large streams are numbered after the FAT, whose size depends on
  // them.
  std::size_t big_sectors = 0;
  for (const raw_node& x : nodes) {
    if (x.type == 2 && x.data.size() >= cfb::mini_stream_cutoff)
      big_sectors += (x.data.size() + ss - 1) / ss;
  }
  // The FAT maps its own sectors too. With 512-byte sectors, 3 sectors already taken and 130 for
  // large streams, one FAT sector has 128 slots for 134 sectors, so a second is added: 256 for
  // 135.
  std::size_t fat_count = 1;
  while (fat_count * per_fat < next + fat_count + big_sectors) ++fat_count;
  take(d.fat_sectors, fat_count);
  std::vector<std::uint32_t> fat(fat_count * per_fat, none);
  auto chain = [&](const std::vector<std::uint32_t>& ids, std::uint32_t mark_last) {
    for (std::size_t k = 0; k < ids.size(); ++k)
      fat[ids[k]] = k + 1 < ids.size() ? ids[k + 1] : mark_last;
  };
  chain(d.mini_sectors, end_of_chain);
  chain(d.minifat_sectors, end_of_chain);
  chain(d.dir_sectors, end_of_chain);
  // FAT sectors carry a mark of their own instead of a chain; readers find them through the
  // header's list.
  for (std::uint32_t id : d.fat_sectors) fat[id] = 0xFFFFFFFDu;
  std::vector<std::pair<std::uint32_t, const bytes*>> big;
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes[i].type != 2 || nodes[i].data.size() < cfb::mini_stream_cutoff) continue;
    std::vector<std::uint32_t> ids;
    take(ids, (nodes[i].data.size() + ss - 1) / ss);
    chain(ids, end_of_chain);
    d.start[i] = ids[0];
    big.push_back({ids[0], &nodes[i].data});
  }
  // The root entry's start is where the mini stream begins, and its size below is the mini
  // stream's length.
  d.start[0] = d.mini_sectors.empty() ? end_of_chain : d.mini_sectors[0];

  // The extra sector is the header's, so sector 0 begins at ss. The zero fill also supplies
  // padding and name terminators.
  d.file.assign(static_cast<std::size_t>(ss) * (next + 1), 0);
  // Header.
  std::memcpy(d.file.data(), cfb::signature, sizeof cfb::signature);
  d.put16(hdr::minor_version, 0x3E);
  d.put16(hdr::major_version, shift == 9 ? 3 : 4);
  d.put16(hdr::byte_order, 0xFFFE);
  d.put16(hdr::sector_shift, static_cast<std::uint16_t>(shift));
  d.put16(hdr::mini_sector_shift, 6);
  d.put32(hdr::dir_sector_count, shift == 9 ? 0 : static_cast<std::uint32_t>(d.dir_sectors.size()));
  d.put32(hdr::fat_sector_count, static_cast<std::uint32_t>(fat_count));
  d.put32(hdr::first_dir_sector, d.dir_sectors[0]);
  d.put32(hdr::mini_cutoff, cfb::mini_stream_cutoff);
  d.put32(hdr::first_minifat_sector,
          d.minifat_sectors.empty() ? end_of_chain : d.minifat_sectors[0]);
  d.put32(hdr::minifat_sector_count, static_cast<std::uint32_t>(d.minifat_sectors.size()));
  // With no further DIFAT sectors, the header's 109 slots are the whole list of FAT sectors. At
  // 512 bytes that maps at most 109 * 128 = 13952 sectors.
  d.put32(hdr::first_difat_sector, end_of_chain);
  for (std::size_t i = 0; i < 109; ++i)
    d.put32(hdr::difat + 4 * i, i < fat_count ? d.fat_sectors[i] : none);
  // Tables and data.
  std::copy(mini.begin(), mini.end(),
            d.file.begin() + d.sector_offset(d.mini_sectors.empty() ? 0 : d.mini_sectors[0]));
  for (std::size_t i = 0; i < minifat.size(); ++i)
    d.put32(d.minifat_offset(static_cast<std::uint32_t>(i)), minifat[i]);
  // Unused mini FAT slots are free.
  for (std::size_t i = minifat.size(); i < d.minifat_sectors.size() * per_fat; ++i) {
    d.put32(d.minifat_offset(static_cast<std::uint32_t>(i)), none);
  }
  for (std::size_t i = 0; i < fat.size(); ++i)
    d.put32(d.fat_offset(static_cast<std::uint32_t>(i)), fat[i]);
  for (auto& [first, data] : big)
    std::copy(data->begin(), data->end(), d.file.begin() + d.sector_offset(first));
  // Cut the padding of the last stream sector, as some writers do.
  if (!big.empty()) d.file.resize(d.sector_offset(big.back().first) + big.back().second->size());
  // Directory: every slot first, then the links between entries.
  for (std::size_t e = 0; e < d.dir_sectors.size() * (ss / cfb::dir_entry_size); ++e) {
    auto id = static_cast<std::uint32_t>(e);
    d.put32(d.dir_offset(id, dir::left), none);
    d.put32(d.dir_offset(id, dir::right), none);
    d.put32(d.dir_offset(id, dir::child), none);
    if (e >= n) continue;
    const raw_node& x = nodes[e];
    for (std::size_t k = 0; k < x.name.size(); ++k)
      d.put16(d.dir_offset(id, dir::name + 2 * k), x.name[k]);
    // In bytes and with the terminator: "Workbook" gives 2 * 9 = 18. The field holds 32 units, so
    // a name may have 31 at most.
    d.put16(d.dir_offset(id, dir::name_length),
            static_cast<std::uint16_t>(2 * (x.name.size() + 1)));
    d.file[d.dir_offset(id, dir::type)] = x.type;
    d.file[d.dir_offset(id, dir::color)] = cfb::color_black;
    d.put32(d.dir_offset(id, dir::start_sector), x.type == 1 ? 0 : d.start[e]);
    std::uint64_t size = e == 0 ? mini.size() : x.data.size();
    d.put32(d.dir_offset(id, dir::size), static_cast<std::uint32_t>(size));
  }
  // Siblings hang as a chain of right links in the order of nodes, with no sorting or balancing:
  // children 1, 2 and 3 of the root give child 1, then 1 to 2 and 2 to 3.
  for (std::size_t e = 0; e < n; ++e) {
    if (!children[e].empty())
      d.put32(d.dir_offset(static_cast<std::uint32_t>(e), dir::child), children[e][0]);
    for (std::size_t k = 0; k + 1 < children[e].size(); ++k)
      d.put32(d.dir_offset(children[e][k], dir::right), children[e][k + 1]);
  }
  return d;
}

}  // namespace rcdrop::test
