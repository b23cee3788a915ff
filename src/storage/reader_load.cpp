// Opening a document: the header, the FAT through the DIFAT, the mini FAT,
// and the directory tree, each checked before it is used.

#include <algorithm>
#include <new>
#include <unordered_set>

#include "storage/reader.h"

namespace rcdrop::storage {

namespace reader_detail {

namespace {

// What one directory entry taken from the tree costs, all told: its
// information and name, its place among its siblings, its start sector and
// its mark as linked.
constexpr std::uint64_t entry_cost = 256;
constexpr std::uint64_t unlimited = ~static_cast<std::uint64_t>(0);

// A file that is no compound document answers STG_E_FILEALREADYEXISTS, as the
// platform's open does. Only the fields that decide how the rest is read are
// checked: the sector sizes and the mini stream cutoff. The byte order mark,
// the versions and the reserved fields change nothing, and the platform reads
// documents whatever they hold; the sector size alone decides between 32- and
// 64-bit stream sizes.
status check_header(const std::uint8_t* h, std::uint32_t& sector_size) {
  if (std::memcmp(h, cfb::signature, sizeof cfb::signature) != 0) return stg_e_filealreadyexists;
  std::uint16_t shift = cfb::get16(h + cfb::hdr::sector_shift);
  if (shift != 9 && shift != 12) return stg_e_invalidheader;
  if (cfb::get16(h + cfb::hdr::mini_sector_shift) != 6) return stg_e_invalidheader;
  if (cfb::get32(h + cfb::hdr::mini_cutoff) != cfb::mini_stream_cutoff) return stg_e_invalidheader;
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
  const std::uint32_t declared = cfb::get32(h + cfb::hdr::fat_sector_count);
  fat_span_ = static_cast<std::uint64_t>(declared) * per_sector;
  const auto fat_sectors = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(declared, units_for(sector_count_, per_sector)));
  // The ids, and a sorted copy of them.
  const std::uint64_t ids_bytes = 2 * sizeof(std::uint32_t) * std::uint64_t{fat_sectors};
  if (!within_budget(ids_bytes)) return stg_e_insufficientmemory;
  std::vector<std::uint32_t> ids;
  ids.reserve(std::min<std::size_t>(fat_sectors, cfb::header_difat_count));
  for (std::size_t i = 0; i < cfb::header_difat_count && ids.size() < fat_sectors; ++i) {
    ids.push_back(cfb::get32(h + cfb::hdr::difat + 4 * i));
  }
  std::vector<std::uint8_t> sector(sector_size_);
  const std::uint32_t per_difat = sector_size_ / 4 - 1;
  std::uint32_t difat = cfb::get32(h + cfb::hdr::first_difat_sector);
  while (ids.size() < fat_sectors) {
    // A DIFAT sector claimed before is a loop.
    if (difat >= sector_count_ || claimed_.claim(difat, 1) != 1) {
      return stg_e_docfilecorrupt;
    }
    status s = read_table_sectors(difat, 1, sector.data());
    if (failed(s)) return s;
    for (std::uint32_t i = 0; i < per_difat && ids.size() < fat_sectors; ++i) {
      ids.push_back(cfb::get32(sector.data() + 4 * i));
    }
    difat = cfb::get32(sector.data() + 4 * per_difat);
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
  const std::uint32_t first = cfb::get32(h + cfb::hdr::first_minifat_sector);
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

namespace {

// The name of a non-root entry: the code units before the first zero, which
// must lie within the 64-byte field. The length field is not used: the
// platform finds names whatever it says (odd, past the field, too short).
bool parse_name(const std::uint8_t* e, std::u16string& name) {
  name.clear();
  for (std::size_t i = 0; i <= cfb::max_name_units; ++i) {
    char16_t c = cfb::get16(e + 2 * i);
    if (c == 0) return true;
    name.push_back(c);
  }
  return false;
}

// The root's name is taken as far as it reads; it is never a reason to fail.
std::u16string root_name(const std::uint8_t* e) {
  std::u16string name;
  for (std::size_t i = 0; i < cfb::max_name_units; ++i) {
    char16_t c = cfb::get16(e + 2 * i);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

void fill_info(const std::uint8_t* e, bool version3, entry_info& info) {
  std::copy(e + cfb::dir::clsid, e + cfb::dir::clsid + 16, info.clsid.begin());
  info.state_bits = cfb::get32(e + cfb::dir::state_bits);
  info.creation_time = cfb::get64(e + cfb::dir::creation_time);
  info.modified_time = cfb::get64(e + cfb::dir::modified_time);
  info.size = version3 ? cfb::get32(e + cfb::dir::size) : cfb::get64(e + cfb::dir::size);
}

}  // namespace

// The directory, read on demand through its chain: only the entries that a
// link reaches are read, a window of adjacent sectors at a time, so that a
// long directory of unused entries costs what is reached of it.
class document_reader::directory_reader {
 public:
  explicit directory_reader(document_reader& reader) : reader_(reader) {}

  // Walks the chain from first. A chain cut short by the end of the file
  // (its next sector is one the FAT covers but the file does not hold) gives
  // the sectors before the cut, the last of them perhaps partly there; any
  // other break (a loop, a free or special id) leaves no directory.
  status open(std::uint32_t first) {
    std::uint32_t next = first;
    status s = reader_.walk(reader_.fat_, reader_.sector_count_, reader_.claimed_, first, unlimited,
                            true, chain_, &next);
    if (failed(s) && (next < reader_.sector_count_ || next > cfb::max_regular_sector ||
                      next >= reader_.fat_span_)) {
      return s;
    }
    // Entries go as far as the file holds them: up to the last whole entry of
    // the file's last sector, where that sector is in the chain and ends early.
    const std::uint64_t per_sector = reader_.sector_size_ / cfb::dir_entry_size;
    count_ = chain_.size() * per_sector;
    const std::uint64_t last_bytes = reader_.last_sector_bytes();
    const std::uint32_t last = reader_.sector_count_ - 1;
    std::uint64_t index = 0;
    for (const sector_run& r : chain_.runs()) {
      if (last_bytes < reader_.sector_size_ && last >= r.first && last - r.first < r.count) {
        count_ = (index + (last - r.first)) * per_sector + last_bytes / cfb::dir_entry_size;
        break;
      }
      index += r.count;
    }
    if (count_ == 0 || count_ >= cfb::no_stream) return stg_e_docfilecorrupt;
    return s_ok;
  }

  std::uint64_t count() const { return count_; }

  // The bytes of entry id, which must be below count().
  status entry(std::uint32_t id, const std::uint8_t*& out) {
    if (id >= count_) return stg_e_docfilecorrupt;
    const std::uint64_t index = id / (reader_.sector_size_ / cfb::dir_entry_size);
    if (index < window_first_ || index >= window_first_ + window_sectors_) {
      std::uint64_t adjacent = 0;
      const std::uint32_t sector = chain_.at(index, adjacent);
      const std::uint64_t sectors =
          std::min<std::uint64_t>(adjacent, window_bytes / reader_.sector_size_);
      window_.resize(static_cast<std::size_t>(sectors) * reader_.sector_size_);
      window_sectors_ = 0;
      status s =
          reader_.read_table_sectors(sector, static_cast<std::size_t>(sectors), window_.data());
      if (failed(s)) return s;
      window_first_ = index;
      window_sectors_ = sectors;
    }
    out = window_.data() + (id * static_cast<std::uint64_t>(cfb::dir_entry_size) -
                            window_first_ * reader_.sector_size_);
    return s_ok;
  }

 private:
  static constexpr std::size_t window_bytes = 64 * 1024;

  document_reader& reader_;
  sector_chain chain_;
  std::uint64_t count_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_first_ = 0;  // chain index of the window's first sector
  std::uint64_t window_sectors_ = 0;
};

namespace {

constexpr entry_id left_out = cfb::no_stream;

}  // namespace

// One directory entry that a link reached: a storage or a stream with a
// readable name is taken, and its index returned; anything else is left out.
entry_id document_reader::take_entry(const std::uint8_t* e, bool version3) {
  const std::uint8_t type = e[cfb::dir::type];
  entry_info info;
  if ((type != cfb::type_storage && type != cfb::type_stream) || !parse_name(e, info.name)) {
    return left_out;
  }
  fill_info(e, version3, info);
  info.kind = type == cfb::type_storage ? entry_kind::storage : entry_kind::stream;
  if (info.kind == entry_kind::storage) info.size = 0;
  const auto id = static_cast<entry_id>(entries_.size());
  entries_.push_back(std::move(info));
  start_sector_.push_back(cfb::get32(e + cfb::dir::start_sector));
  kids_.emplace_back();
  return id;
}

// Reads the directory and walks the tree from the root without recursion.
// Every id may be linked to once: a link out of range, to its own entry or
// to one already linked to (a cycle, a shared subtree) is taken as absent,
// and an entry that cannot be read is left out while its siblings are still
// followed.
status document_reader::load_directory(const std::uint8_t* h, bool version3) {
  directory_reader dir(*this);
  status s = dir.open(cfb::get32(h + cfb::hdr::first_dir_sector));
  if (failed(s)) return s;
  const std::uint64_t count = dir.count();

  // Entry 0 is the root by its place, whatever its type says, as the
  // platform takes it.
  const std::uint8_t* e = nullptr;
  s = dir.entry(0, e);
  if (failed(s)) return s;
  entry_info root_info;
  fill_info(e, version3, root_info);
  root_info.name = root_name(e);
  root_info.kind = entry_kind::root;
  mini_stream_size_ = root_info.size;
  root_info.size = 0;
  entries_.push_back(std::move(root_info));
  start_sector_.push_back(cfb::get32(e + cfb::dir::start_sector));
  kids_.emplace_back();

  // Every id a link has led to, its entry taken or left out.
  std::unordered_set<std::uint32_t> linked{0};
  struct pending_storage {
    entry_id storage;
    std::uint32_t child;  // its child link
  };
  struct pending_entry {
    entry_id kept;  // or left_out
    std::uint32_t right, child;
  };
  std::vector<pending_storage> storages{{0, cfb::get32(e + cfb::dir::child)}};
  std::vector<pending_entry> stack;
  while (!storages.empty()) {
    const pending_storage parent = storages.back();
    storages.pop_back();
    // In-order walk of the parent's sibling tree.
    std::uint32_t id = parent.child;
    stack.clear();
    while (id != cfb::no_stream || !stack.empty()) {
      while (id != cfb::no_stream && id < count && linked.insert(id).second) {
        if (!within_budget(linked.size() * entry_cost)) return stg_e_insufficientmemory;
        s = dir.entry(id, e);
        if (failed(s)) return s;
        stack.push_back({take_entry(e, version3), cfb::get32(e + cfb::dir::right),
                         cfb::get32(e + cfb::dir::child)});
        id = cfb::get32(e + cfb::dir::left);
      }
      if (stack.empty()) break;  // the subtree's top link led nowhere
      const pending_entry done = stack.back();
      stack.pop_back();
      if (done.kept != left_out) {
        kids_[parent.storage].push_back(done.kept);
        if (entries_[done.kept].kind == entry_kind::storage) {
          storages.push_back({done.kept, done.child});
        }
      }
      id = done.right;
    }
  }
  return s_ok;
}

status document_reader::open(files::file_env& env, const std::string& path) {
  status s = env.open_readable(path, file_);
  if (failed(s)) return s;
  std::uint8_t header[cfb::header_size];
  std::size_t got = 0;
  s = read(0, header, sizeof header, got);
  if (failed(s)) return s;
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

}  // namespace reader_detail

status is_storage_file(const std::string& path, files::file_env& env) {
  status s = env.examine(path);
  if (failed(s)) return s;
  std::unique_ptr<files::readable_file> file;
  s = env.open_readable(path, file);
  if (failed(s)) return s;
  std::uint8_t head[sizeof cfb::signature];
  std::size_t got = 0;
  s = file->read_at(0, head, sizeof head, got);
  if (failed(s)) return s;
  if (got < sizeof head || std::memcmp(head, cfb::signature, sizeof head) != 0) return s_false;
  return s_ok;
}

status open_storage(const std::string& path, std::unique_ptr<input_document>& out,
                    files::file_env& env) {
  out.reset();
  // A document whose tables do not fit in memory is one this reader cannot
  // open, like any other.
  try {
    auto reader = std::make_shared<reader_detail::document_reader>();
    const status s = reader->open(env, path);
    if (failed(s)) return s;
    out = reader_detail::make_reader_document(std::move(reader));
    return s_ok;
  } catch (const std::bad_alloc&) {
    out.reset();
    return stg_e_insufficientmemory;
  }
}

}  // namespace rcdrop::storage
