// Opening a document: the header, the FAT through the DIFAT, the directory
// tree (reader_directory.cpp) and the mini FAT, each checked before it is used.

#include <algorithm>
#include <utility>

#include "little_endian.h"
#include "storage/reader.h"

namespace rcdrop::storage::reader_detail {

namespace {

// A file that is no compound document answers STG_E_FILEALREADYEXISTS, as the
// platform's open does. Only the fields that decide how the rest is read are
// checked: the sector sizes and the mini stream cutoff. The byte order mark,
// the versions and the reserved fields change nothing, and the platform reads
// documents whatever they hold; the sector size alone decides between 32- and
// 64-bit stream sizes.
status check_header(const std::uint8_t* h, std::uint32_t& sector_size) {
  if (std::memcmp(h, cfb::signature, sizeof cfb::signature) != 0) return stg_e_filealreadyexists;
  std::uint16_t shift = read_u16le(h + cfb::hdr::sector_shift);
  if (shift != 9 && shift != 12) return stg_e_invalidheader;
  if (read_u16le(h + cfb::hdr::mini_sector_shift) != 6) return stg_e_invalidheader;
  if (read_u32le(h + cfb::hdr::mini_cutoff) != cfb::mini_stream_cutoff) return stg_e_invalidheader;
  sector_size = 1u << shift;
  return s_ok;
}

}  // namespace

// The FAT: its sector ids from the header and the DIFAT chain, then its sectors.
// A count of FAT sectors beyond what the file's sectors need is cut to that
// need: the sectors past it would describe sectors the file does not hold, and
// the platform reads such documents. A sector listed twice as a FAT sector is
// refused: it would describe two ranges of sectors at once.
status document_reader::load_fat(const std::uint8_t* h) {
  const std::uint32_t per_sector = sector_size_ / 4;
  const std::uint32_t declared = read_u32le(h + cfb::hdr::fat_sector_count);
  fat_span_ = static_cast<std::uint64_t>(declared) * per_sector;
  const auto fat_sectors = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(declared, units_for(sector_count_, per_sector)));
  // The ids, and a sorted copy of them.
  const std::uint64_t ids_bytes = 2 * sizeof(std::uint32_t) * std::uint64_t{fat_sectors};
  if (!within_budget(ids_bytes)) return stg_e_insufficientmemory;
  std::vector<std::uint32_t> ids;
  ids.reserve(std::min<std::size_t>(fat_sectors, cfb::header_difat_count));
  for (std::size_t i = 0; i < cfb::header_difat_count && ids.size() < fat_sectors; ++i) {
    ids.push_back(read_u32le(h + cfb::hdr::difat + 4 * i));
  }
  std::vector<std::uint8_t> sector(sector_size_);
  const std::uint32_t per_difat = sector_size_ / 4 - 1;
  std::uint32_t difat = read_u32le(h + cfb::hdr::first_difat_sector);
  while (ids.size() < fat_sectors) {
    // A DIFAT sector claimed before is a loop.
    if (difat >= sector_count_ || claimed_.claim(difat, 1) != 1) {
      return stg_e_docfilecorrupt;
    }
    status s = read_table_sectors(difat, 1, sector.data());
    if (failed(s)) return s;
    for (std::uint32_t i = 0; i < per_difat && ids.size() < fat_sectors; ++i) {
      ids.push_back(read_u32le(sector.data() + 4 * i));
    }
    difat = read_u32le(sector.data() + 4 * per_difat);
  }
  // Writers list their FAT sectors in order; others are sorted to be checked.
  if (std::is_sorted(ids.begin(), ids.end())) {
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return stg_e_docfilecorrupt;
  } else {
    std::vector<std::uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      return stg_e_docfilecorrupt;
    }
  }

  // FAT sectors that follow each other in the file are read together, up to
  // fat_batch at a time: a writer that lays its FAT out in one piece costs a
  // read per batch, not per sector.
  constexpr std::size_t fat_batch = 64;
  std::vector<std::uint8_t> batch;
  for (std::size_t i = 0; i < ids.size();) {
    if (ids[i] >= sector_count_) return stg_e_docfilecorrupt;
    std::size_t count = 1;
    while (count < fat_batch && i + count < ids.size() && ids[i + count] == ids[i] + count) {
      ++count;
    }
    batch.resize(count * sector_size_);
    status s = read_table_sectors(ids[i], count, batch.data());
    if (failed(s)) return s;
    for (std::size_t j = 0; j < count; ++j, ++i) {
      const std::uint64_t first = i * static_cast<std::uint64_t>(per_sector);
      const std::uint64_t n = std::min<std::uint64_t>(per_sector, sector_count_ - first);
      fat_.push_entries(batch.data() + j * sector_size_, static_cast<std::size_t>(n));
    }
    if (!within_budget(ids_bytes)) return stg_e_insufficientmemory;
  }
  // Sectors past what the FAT sectors cover are free: one run, so that a
  // sparse or padded file costs no more than its real tables.
  fat_.push_repeated(cfb::free_sector, sector_count_ - fat_.size());
  return s_ok;
}

// The mini stream's sectors as far as its size needs them, claimed while the
// document opens; a broken chain leaves the small streams unreadable, not the
// document.
void document_reader::load_mini_stream() {
  mini_status_ = walk(fat_, sector_count_, claimed_, start_sector_[0],
                      units_for(mini_stream_size_, sector_size_), false, mini_map_);
}

// The mini FAT, as far as the mini stream's sectors need it: entries for
// mini sectors the mini stream does not hold describe nothing.
status document_reader::load_minifat(const std::uint8_t* h) {
  if (failed(mini_status_)) return s_ok;
  const std::uint64_t mini_units =
      std::min<std::uint64_t>(units_for(mini_stream_size_, cfb::mini_sector_size),
                              mini_map_.size() * (sector_size_ / cfb::mini_sector_size));
  if (mini_units == 0) return s_ok;
  const std::uint32_t first = read_u32le(h + cfb::hdr::first_minifat_sector);
  if (first == cfb::end_of_chain || first == cfb::free_sector) return s_ok;  // none
  const std::uint32_t per_sector = sector_size_ / 4;
  sector_chain chain;
  status s =
      walk(fat_, sector_count_, claimed_, first, units_for(mini_units, per_sector), true, chain);
  if (failed(s)) return s;
  // Adjacent sectors are read together, as the FAT's are.
  constexpr std::uint64_t batch_sectors = 64;
  std::vector<std::uint8_t> batch;
  for (std::uint64_t i = 0; i < chain.size();) {
    std::uint64_t count = 0;
    const std::uint32_t id = chain.at(i, count);
    count = std::min(count, batch_sectors);
    batch.resize(static_cast<std::size_t>(count) * sector_size_);
    s = read_table_sectors(id, static_cast<std::size_t>(count), batch.data());
    if (failed(s)) return s;
    for (std::uint64_t j = 0; j < count; ++j, ++i) {
      const std::uint64_t covered = i * per_sector;
      minifat_.push_entries(
          batch.data() + j * sector_size_,
          static_cast<std::size_t>(std::min<std::uint64_t>(per_sector, mini_units - covered)));
    }
    if (!within_budget(entries_.size() * entry_cost)) return stg_e_insufficientmemory;
  }
  return s_ok;
}

status document_reader::open(std::unique_ptr<files::readable_file> file, bool& start_read) {
  start_read = false;
  file_ = std::move(file);
  std::uint8_t header[cfb::header_size];
  std::size_t got = 0;
  status s = read(0, header, sizeof header, got);
  if (failed(s)) return s;
  start_read = true;
  if (got < sizeof header) return stg_e_filealreadyexists;  // too short to be a document
  s = check_header(header, sector_size_);
  if (failed(s)) return s;
  s = file_->size(file_size_);
  if (failed(s)) return s;
  const std::uint64_t sectors =
      file_size_ > sector_size_ ? units_for(file_size_ - sector_size_, sector_size_) : 0;
  sector_count_ =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, cfb::max_regular_sector + 1ull));
  const bool version3 = sector_size_ == 512;

  s = load_fat(header);
  if (failed(s)) return s;
  s = load_directory(header, version3);
  if (failed(s)) return s;
  load_mini_stream();
  return load_minifat(header);
}

}  // namespace rcdrop::storage::reader_detail
