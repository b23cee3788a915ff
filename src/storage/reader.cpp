// The reader's chains: the walk that every stream and table is found by, and
// a stream's units, claimed at its first opening.

#include "storage/reader.h"

#include <algorithm>

namespace rcdrop::storage::reader_detail {

std::uint64_t document_reader::last_sector_bytes() const {
  if (sector_count_ == 0) return sector_size_;
  return std::min<std::uint64_t>(sector_size_, file_size_ - sector_offset(sector_count_ - 1));
}

status document_reader::read_table_sectors(std::uint32_t id, std::size_t count,
                                           std::uint8_t* buffer) {
  const std::size_t want = count * sector_size_;
  const std::uint64_t offset = sector_offset(id);
  std::size_t got = 0;
  status s = read(offset, buffer, want, got);
  if (failed(s)) return s;
  if (got < want && offset + got < file_size_) return stg_e_readfault;
  std::fill(buffer + got, buffer + want, 0xFF);
  return s_ok;
}

status document_reader::walk(const fat_table& table, std::uint32_t id_limit, sector_claims& claims,
                             std::uint32_t first, std::uint64_t units, bool may_end,
                             sector_chain& out, std::uint32_t* stopped_at) {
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

status document_reader::stream_units(entry_id stream, sector_chain& out) {
  const std::uint64_t size = entries_[stream].size;
  auto found = opened_.find(stream);
  if (found == opened_.end()) {
    stream_claim claim;
    const bool mini = size < cfb::mini_stream_cutoff;
    claim.result = size == 0 ? s_ok : claim_stream(stream, size, mini, claim.units);
    if (failed(claim.result)) claim.units = sector_chain();  // its sectors stay claimed
    found = opened_.emplace(stream, std::move(claim)).first;
  }
  if (failed(found->second.result)) return found->second.result;
  out = found->second.units;
  return s_ok;
}

// The first opening of a stream of size bytes (not zero): its chain, as far
// as its size needs it, claimed; and its bytes all in the file.
status document_reader::claim_stream(entry_id id, std::uint64_t size, bool mini,
                                     sector_chain& units) {
  if (!mini) {
    status s = walk(fat_, sector_count_, claimed_, start_sector_[id], units_for(size, sector_size_),
                    false, units);
    if (failed(s)) return s;
    // Only the last sector of the file can end early: the bytes the stream
    // needs of each run must be there.
    std::uint64_t before = 0;
    for (const sector_run& r : units.runs()) {
      const std::uint64_t need = std::min<std::uint64_t>(
          size - before, static_cast<std::uint64_t>(r.count) * sector_size_);
      if (sector_offset(r.first) + need > file_size_) return stg_e_docfilecorrupt;
      before += need;
    }
    return s_ok;
  }
  if (failed(mini_status_)) return mini_status_;
  const std::uint64_t per_sector = sector_size_ / cfb::mini_sector_size;
  const std::uint64_t mini_units = std::min<std::uint64_t>(
      units_for(mini_stream_size_, cfb::mini_sector_size), mini_map_.size() * per_sector);
  const auto limit =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(mini_units, cfb::max_regular_sector));
  status s = walk(minifat_, limit, mini_claimed_, start_sector_[id],
                  units_for(size, cfb::mini_sector_size), false, units);
  if (failed(s)) return s;
  // A small stream has at most 64 mini sectors: each is looked at.
  for (std::uint64_t i = 0; i < units.size(); ++i) {
    const std::uint64_t at = unit_offset(true, units.at(i));
    const std::uint64_t need =
        std::min<std::uint64_t>(cfb::mini_sector_size, size - i * cfb::mini_sector_size);
    if (at + need > file_size_) return stg_e_docfilecorrupt;
  }
  return s_ok;
}

}  // namespace rcdrop::storage::reader_detail
