/*
 * Closes a compound file by writing the tables that let a reader find its streams. The mini FAT
 * and the directory go through a stream_buffer and take sectors as a stream does; only then is the
 * sector count final, so that plan_tables can size the FAT and DIFAT placed behind it. The FAT is
 * made from the chains of the regular streams, the mini stream and those two tables, and the DIFAT
 * and header then record where the FAT lies. Write results are not looked at here, as failures
 * stay with the file.
 */
#include "storage/writer_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "little_endian.h"
#include "storage/cfb_format.h"

namespace rcdrop::storage::writer_detail {

namespace {

constexpr std::uint32_t ids_per_sector = sector_size / 4;
// The last slot of a DIFAT sector links to the next one, so of the 128 ids in a 512-byte sector
// 127 name FAT sectors.
constexpr std::uint32_t ids_per_difat = ids_per_sector - 1;

// Writes bytes to new sectors, their chain kept for the FAT; returns the
// first sector.
std::uint32_t write_table(sector_file& file, const std::vector<std::uint8_t>& bytes,
                          std::vector<sector_chain>& table_chains) {
  stream_buffer table;
  static_cast<void>(table.append_regular(file, bytes.data(), bytes.size(), true));
  // Buffered bytes get their sectors in a flush, so the chain is complete, and its first sector
  // known, only after this.
  static_cast<void>(table.flush(file));
  table_chains.push_back(table.sectors());
  return table.sectors().front();
}

// The FAT, made from every chain in the document: each run of a chain
// links its sectors in turn and its last to the next run; sectors in no
// chain are free. Written a megabyte at a time.
void write_fat(sector_file& file, const entry_table& entries, const mini_stream& mini,
               const std::vector<sector_chain>& table_chains, std::uint32_t fat_first,
               std::uint32_t fat_count, std::uint32_t difat_first, std::uint32_t difat_count) {
  struct link {
    std::uint32_t first, count, next;
  };
  std::vector<link> links;
  // Runs {10, 3} and {20, 2} of one chain become {10, 3, 20} and {20, 2, end_of_chain}, which the
  // loop below writes as 10->11, 11->12, 12->20, 20->21 and 21->end.
  auto add = [&](const sector_chain& chain) {
    const std::vector<sector_run>& runs = chain.runs();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      links.push_back({runs[i].first, runs[i].count,
                       i + 1 < runs.size() ? runs[i + 1].first : cfb::end_of_chain});
    }
  };
  // Small streams are skipped: they lie in the mini stream and are chained by the mini FAT.
  for (const out_entry& e : entries.entries()) {
    if (e.kind == entry_kind::stream && e.data.regular()) add(e.data.sectors());
  }
  add(mini.sectors());
  for (const sector_chain& chain : table_chains) add(chain);
  // With the runs in order of their first sector, one forward pass over the ids meets them all; j
  // is therefore kept from chunk to chunk.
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
      write_u32le(&chunk[4 * i], v);
    }
    // The FAT's sectors follow one another from fat_first, so a chunk's place is a plain offset.
    file.write(sector_offset(fat_first) + from * 4, chunk.data(), chunk.size());
  }
}

}  // namespace

// Adding a FAT sector may call for a DIFAT sector too, so both counts are tried again until the
// FAT covers everything. For 13900 data sectors, 109 FAT sectors hold 13952 ids but 14009 are
// needed; 110 need one DIFAT sector and hold 14080 ids for 14011 sectors, which ends the loop.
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

void write_tables(sector_file& file, const entry_table& entries, const mini_stream& mini) {
  // The mini FAT's chain and the directory's, for the FAT.
  std::vector<sector_chain> table_chains;
  std::uint32_t minifat_first = cfb::end_of_chain;
  std::uint32_t minifat_count = 0;
  const std::vector<std::uint32_t>& minifat = mini.minifat();
  if (!minifat.empty()) {
    // 130 entries are rounded up to 256, two sectors. The unused slots stay 0xFFFFFFFF, the free
    // mark; the zeros a flush pads with would read as links to sector 0.
    std::size_t padded = (minifat.size() + ids_per_sector - 1) / ids_per_sector * ids_per_sector;
    std::vector<std::uint8_t> bytes(padded * 4, 0xFF);
    for (std::size_t i = 0; i < minifat.size(); ++i) write_u32le(&bytes[4 * i], minifat[i]);
    minifat_first = write_table(file, bytes, table_chains);
    minifat_count = static_cast<std::uint32_t>(padded / ids_per_sector);
  }
  std::uint32_t dir_first = write_table(file, entries.directory_bytes(mini), table_chains);

  // Read after the mini FAT and directory are written, since the FAT must cover their sectors too.
  const std::uint32_t data_sectors = file.sectors_used();
  const table_layout layout = plan_tables(data_sectors);
  const std::uint32_t fat_count = layout.fat_count;
  const std::uint32_t difat_count = layout.difat_count;
  const std::uint32_t fat_first = data_sectors;
  const std::uint32_t difat_first = data_sectors + fat_count;
  write_fat(file, entries, mini, table_chains, fat_first, fat_count, difat_first, difat_count);
  std::vector<std::uint8_t> sector(sector_size);
  for (std::uint32_t d = 0; d < difat_count; ++d) {
    std::fill(sector.begin(), sector.end(), 0xFF);
    for (std::uint32_t k = 0; k < ids_per_difat; ++k) {
      // The header lists the first 109 FAT sectors, so DIFAT sector 0 starts with number 109 and
      // sector 1 with 236. Slots past the last FAT sector keep 0xFF bytes and read as free.
      std::uint64_t index =
          cfb::header_difat_count + static_cast<std::uint64_t>(d) * ids_per_difat + k;
      if (index < fat_count)
        write_u32le(&sector[4 * k], fat_first + static_cast<std::uint32_t>(index));
    }
    write_u32le(&sector[4 * ids_per_difat],
                d + 1 < difat_count ? difat_first + d + 1 : cfb::end_of_chain);
    file.write(sector_offset(difat_first + d), sector.data(), sector.size());
  }

  // Fields not set below must be zero, among them the count of directory sectors, which version 3
  // does not use.
  std::uint8_t h[cfb::header_size] = {};
  std::memcpy(h, cfb::signature, sizeof cfb::signature);
  write_u16le(h + cfb::hdr::minor_version, 0x003E);
  write_u16le(h + cfb::hdr::major_version, 3);
  write_u16le(h + cfb::hdr::byte_order, 0xFFFE);
  // Shifts are powers of two: 512-byte sectors and 64-byte mini sectors.
  write_u16le(h + cfb::hdr::sector_shift, 9);
  write_u16le(h + cfb::hdr::mini_sector_shift, 6);
  write_u32le(h + cfb::hdr::fat_sector_count, fat_count);
  write_u32le(h + cfb::hdr::first_dir_sector, dir_first);
  write_u32le(h + cfb::hdr::mini_cutoff, cfb::mini_stream_cutoff);
  write_u32le(h + cfb::hdr::first_minifat_sector, minifat_first);
  write_u32le(h + cfb::hdr::minifat_sector_count, minifat_count);
  write_u32le(h + cfb::hdr::first_difat_sector, difat_count > 0 ? difat_first : cfb::end_of_chain);
  write_u32le(h + cfb::hdr::difat_sector_count, difat_count);
  for (std::size_t i = 0; i < cfb::header_difat_count; ++i) {
    write_u32le(h + cfb::hdr::difat + 4 * i,
                i < fat_count ? fat_first + static_cast<std::uint32_t>(i) : cfb::free_sector);
  }
  file.write(0, h, sizeof h);
}

}  // namespace rcdrop::storage::writer_detail
