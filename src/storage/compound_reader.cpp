// Reading a compound document.
//
// Everything the file says is checked before it is used: sector ids against
// the sectors the file holds, every chain for its end and for revisits, the
// directory tree for ids in range and for entries reached twice. What is only
// untidy (an unnamed root, a chain longer than its stream, streams sharing
// sectors) is read as it is, as the spreadsheet program's own reader does.
//
// Memory: the FAT, the mini FAT, the directory, and for each open stream its
// sector map and a read window of at most 1 MiB. No stream is read whole.

#include <algorithm>
#include <iterator>
#include <map>
#include <cstring>

#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/sector_chain.h"
#include "storage/stream_seek.h"

namespace rcdrop::storage {
namespace {

constexpr std::uint64_t unlimited = ~static_cast<std::uint64_t>(0);
constexpr std::size_t read_window = 1024 * 1024;

std::uint64_t units_for(std::uint64_t bytes, std::uint32_t unit) {
  return bytes / unit + (bytes % unit != 0 ? 1 : 0);
}

// Marks sectors visited by one chain walk; cleared after each walk so that one
// allocation serves every walk.
class visit_set {
 public:
  bool test_and_set(std::uint32_t id) {
    std::size_t word = id / 64;
    if (word >= bits_.size()) bits_.resize(word + 1, 0);
    std::uint64_t mask = static_cast<std::uint64_t>(1) << (id % 64);
    if (bits_[word] & mask) return true;
    bits_[word] |= mask;
    return false;
  }
  void clear(const std::vector<std::uint32_t>& ids) {
    for (std::uint32_t id : ids) bits_[id / 64] &= ~(static_cast<std::uint64_t>(1) << (id % 64));
  }

 private:
  std::vector<std::uint64_t> bits_;
};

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
  std::uint32_t sector_count = 0;  // sectors the file holds, the last maybe partly
  fat_table fat;                   // entries for sectors [0, sector_count)
  mini_fat_table minifat;
  visit_set visited;  // of the DIFAT walk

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
  status read_sector(std::uint32_t id, std::uint8_t* buffer) {
    std::size_t got = 0;
    status s = file->read_at(sector_offset(id), buffer, sector_size, got);
    if (failed(s)) return s;
    return got == sector_size ? s_ok : stg_e_docfilecorrupt;
  }

  // Follows a chain through table from first. With a limit of units, stops
  // there (a longer chain is fine) and fails if the chain ends sooner;
  // unlimited, follows it to its end. Ids must be below id_limit, and none
  // may come twice. A run of adjacent sectors is taken in one step.
  template <typename table_type>
  status walk(const table_type& table, std::uint32_t id_limit, std::uint32_t first,
              std::uint64_t units, sector_chain& out) {
    out = sector_chain();
    const std::uint32_t limit = std::min(id_limit, table.size());
    visited_runs met;
    std::uint32_t id = first;
    while (out.size() < units) {
      if (id == cfb::end_of_chain && units == unlimited) break;
      if (id >= limit) return stg_e_docfilecorrupt;
      std::uint32_t next = 0;
      std::uint64_t count = table.span(id, next);
      if (count > limit - id) {
        count = limit - id;  // the chain goes on past the limit: caught next round
        next = id + static_cast<std::uint32_t>(count);
      }
      if (count > units - out.size()) count = units - out.size();
      if (!met.add(id, static_cast<std::uint32_t>(count))) return stg_e_docfilecorrupt;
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

// A file that is no compound document answers STG_E_FILEALREADYEXISTS, as the
// platform's open does.
status check_header(const std::uint8_t* h, std::uint32_t& sector_size) {
  if (std::memcmp(h, cfb::signature, sizeof cfb::signature) != 0) return stg_e_filealreadyexists;
  if (cfb::get16(h + cfb::hdr::byte_order) != 0xFFFE) return stg_e_invalidheader;
  std::uint16_t major = cfb::get16(h + cfb::hdr::major_version);
  std::uint16_t shift = cfb::get16(h + cfb::hdr::sector_shift);
  if (!(major == 3 && shift == 9) && !(major == 4 && shift == 12)) return stg_e_invalidheader;
  if (cfb::get16(h + cfb::hdr::mini_sector_shift) != 6) return stg_e_invalidheader;
  if (cfb::get32(h + cfb::hdr::mini_cutoff) != cfb::mini_stream_cutoff) return stg_e_invalidheader;
  sector_size = 1u << shift;
  return s_ok;
}

// The FAT: its sector ids from the header and the DIFAT chain, then its sectors.
status load_fat(reader_core& core, const std::uint8_t* h) {
  std::uint32_t fat_sectors = cfb::get32(h + cfb::hdr::fat_sector_count);
  if (fat_sectors > core.sector_count) return stg_e_docfilecorrupt;
  std::vector<std::uint32_t> ids;
  ids.reserve(fat_sectors);
  for (std::size_t i = 0; i < cfb::header_difat_count && ids.size() < fat_sectors; ++i) {
    ids.push_back(cfb::get32(h + cfb::hdr::difat + 4 * i));
  }
  std::vector<std::uint8_t> sector(core.sector_size);
  const std::uint32_t per_difat = core.sector_size / 4 - 1;
  std::uint32_t difat = cfb::get32(h + cfb::hdr::first_difat_sector);
  std::vector<std::uint32_t> difat_seen;
  while (ids.size() < fat_sectors) {
    if (difat >= core.sector_count || core.visited.test_and_set(difat)) {
      core.visited.clear(difat_seen);
      return stg_e_docfilecorrupt;
    }
    difat_seen.push_back(difat);
    status s = core.read_sector(difat, sector.data());
    if (failed(s)) {
      core.visited.clear(difat_seen);
      return s;
    }
    for (std::uint32_t i = 0; i < per_difat && ids.size() < fat_sectors; ++i) {
      ids.push_back(cfb::get32(sector.data() + 4 * i));
    }
    difat = cfb::get32(sector.data() + 4 * per_difat);
  }
  core.visited.clear(difat_seen);

  const std::uint32_t per_sector = core.sector_size / 4;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint64_t first = i * static_cast<std::uint64_t>(per_sector);
    if (first >= core.sector_count) break;  // covers only sectors past the file
    if (ids[i] >= core.sector_count) return stg_e_docfilecorrupt;
    status s = core.read_sector(ids[i], sector.data());
    if (failed(s)) return s;
    std::uint64_t n = std::min<std::uint64_t>(per_sector, core.sector_count - first);
    for (std::uint64_t k = 0; k < n; ++k) core.fat.push(cfb::get32(sector.data() + 4 * k));
  }
  while (core.fat.size() < core.sector_count) core.fat.push(cfb::free_sector);
  return s_ok;
}

// Reads the sectors of a chain into one buffer.
status read_chain(reader_core& core, const sector_chain& chain, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(chain.size()) * core.sector_size);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    status s = core.read_sector(chain.at(i), out.data() + i * core.sector_size);
    if (failed(s)) return s;
  }
  return s_ok;
}

status load_minifat(reader_core& core, const std::uint8_t* h) {
  std::uint32_t first = cfb::get32(h + cfb::hdr::first_minifat_sector);
  if (first == cfb::end_of_chain || first == cfb::free_sector) return s_ok;
  sector_chain chain;
  status s = core.walk(core.fat, core.sector_count, first, unlimited, chain);
  if (failed(s)) return s;
  std::vector<std::uint8_t> bytes;
  s = read_chain(core, chain, bytes);
  if (failed(s)) return s;
  std::vector<std::uint32_t>& entries = core.minifat.entries;
  entries.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = cfb::get32(&bytes[4 * i]);
  return s_ok;
}

// The name of a non-root entry: at most 31 code units, then a zero that the
// length field counts.
bool parse_name(const std::uint8_t* e, std::u16string& name) {
  std::uint16_t length = cfb::get16(e + cfb::dir::name_length);
  if (length < 2 || length > 2 * (cfb::max_name_units + 1) || length % 2 != 0) return false;
  std::size_t units = length / 2 - 1;
  if (cfb::get16(e + 2 * units) != 0) return false;
  name.resize(units);
  for (std::size_t i = 0; i < units; ++i) name[i] = cfb::get16(e + 2 * i);
  return true;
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

// Reads the directory and walks the tree from the root without recursion.
// Every entry may be reached once; a second arrival means a cycle or a shared
// subtree.
status load_directory(reader_core& core, const std::uint8_t* h, bool version3) {
  sector_chain chain;
  status s = core.walk(core.fat, core.sector_count, cfb::get32(h + cfb::hdr::first_dir_sector),
                       unlimited, chain);
  if (failed(s)) return s;
  if (chain.empty()) return stg_e_docfilecorrupt;
  std::vector<std::uint8_t> dir;
  s = read_chain(core, chain, dir);
  if (failed(s)) return s;
  const std::uint64_t count = dir.size() / cfb::dir_entry_size;
  if (count >= cfb::no_stream) return stg_e_docfilecorrupt;
  auto raw = [&](std::uint32_t id) { return dir.data() + id * cfb::dir_entry_size; };

  const std::uint8_t* root = raw(0);
  if (root[cfb::dir::type] != cfb::type_root) return stg_e_docfilecorrupt;

  core.entries.assign(count, entry_info{});
  core.start_sector.assign(count, cfb::end_of_chain);
  core.reached.assign(count, 0);
  core.kids.assign(count, {});

  entry_info& root_info = core.entries[0];
  fill_info(root, version3, root_info);
  root_info.name = root_name(root);
  root_info.kind = entry_kind::root;
  core.mini_stream_size = root_info.size;
  root_info.size = 0;
  core.start_sector[0] = cfb::get32(root + cfb::dir::start_sector);
  core.reached[0] = 1;

  std::vector<entry_id> storages{0};
  std::vector<entry_id> stack;
  while (!storages.empty()) {
    entry_id parent = storages.back();
    storages.pop_back();
    std::vector<entry_id>& kids = core.kids[parent];
    // In-order walk of the parent's sibling tree.
    std::uint32_t id = cfb::get32(raw(parent) + cfb::dir::child);
    stack.clear();
    while (id != cfb::no_stream || !stack.empty()) {
      while (id != cfb::no_stream) {
        if (id >= count || core.reached[id]) return stg_e_docfilecorrupt;
        core.reached[id] = 1;
        const std::uint8_t* e = raw(id);
        std::uint8_t type = e[cfb::dir::type];
        if (type != cfb::type_storage && type != cfb::type_stream) return stg_e_docfilecorrupt;
        entry_info& info = core.entries[id];
        if (!parse_name(e, info.name)) return stg_e_docfilecorrupt;
        fill_info(e, version3, info);
        info.kind = type == cfb::type_storage ? entry_kind::storage : entry_kind::stream;
        if (info.kind == entry_kind::storage) info.size = 0;
        core.start_sector[id] = cfb::get32(e + cfb::dir::start_sector);
        stack.push_back(id);
        id = cfb::get32(e + cfb::dir::left);
      }
      id = stack.back();
      stack.pop_back();
      kids.push_back(id);
      if (core.entries[id].kind == entry_kind::storage) storages.push_back(id);
      id = cfb::get32(raw(id) + cfb::dir::right);
    }
  }
  return s_ok;
}

// One stream of the document, lent out in windows of up to read_window bytes:
// each window is filled with as few reads as the stream's sectors allow, one
// per run of sectors that follow each other in the file.
class reading_stream final : public input_stream {
 public:
  reading_stream(std::shared_ptr<reader_core> core, std::uint64_t size, bool mini,
                 sector_chain units)
      : core_(std::move(core)),
        size_(size),
        mini_(mini),
        unit_(mini ? cfb::mini_sector_size : core_->sector_size),
        units_(std::move(units)) {}

  bool next(const std::uint8_t*& data, std::size_t& size) override {
    if (cur_ == end_ && !fill_window(position())) return false;
    data = cur_;
    size = static_cast<std::size_t>(end_ - cur_);
    cur_ = end_;
    return true;
  }

  void back_up(std::size_t count) override { cur_ -= count; }

  status skip(std::uint64_t count) override {
    // Over a deleted record's data: within the window only the pointer moves.
    if (count <= static_cast<std::uint64_t>(end_ - cur_)) {
      cur_ += count;
      return s_ok;
    }
    if (count > static_cast<std::uint64_t>(INT64_MAX)) return stg_e_invalidfunction;
    return seek(static_cast<std::int64_t>(count), stream_seek_cur);
  }

  std::uint64_t byte_count() const override { return position(); }

  status read_status() const override { return read_status_; }

  status seek(std::int64_t offset, seek_origin origin) override {
    std::uint64_t target = 0;
    const status s = seek_target(position(), offset, origin, target);
    if (failed(s)) return s;
    set_position(target);
    return s_ok;
  }

 private:
  std::uint64_t position() const {
    return cur_ ? window_start_ + static_cast<std::uint64_t>(cur_ - window_.get()) : pos_;
  }

  // Points the loans at pos when pos lies in the window; otherwise the next
  // loan fills the window there.
  void set_position(std::uint64_t pos) {
    pos_ = pos;
    if (pos >= window_start_ && pos < window_start_ + window_size_) {
      cur_ = window_.get() + (pos - window_start_);
      end_ = window_.get() + window_size_;
    } else {
      cur_ = nullptr;
      end_ = nullptr;
    }
  }

  std::uint64_t unit_offset(std::size_t i) const {
    if (!mini_) return core_->sector_offset(units_.at(i));
    std::uint64_t byte = static_cast<std::uint64_t>(units_.at(i)) * cfb::mini_sector_size;
    return core_->sector_offset(core_->mini_map.at(byte / core_->sector_size)) +
           byte % core_->sector_size;
  }

  // Reads from stream position pos (a unit boundary) as many bytes, up to
  // want, as lie in units that follow each other in the file. Returns the
  // count delivered; `whole` tells that it is all the run held, so that the
  // next run may follow.
  std::size_t read_run(std::uint64_t pos, std::uint64_t want, std::uint8_t* out, bool& whole) {
    whole = false;
    std::size_t first = static_cast<std::size_t>(pos / unit_);
    std::uint64_t offset = unit_offset(first);
    std::uint64_t k = 1;
    if (!mini_) {
      units_.at(first, k);  // the run of adjacent sectors from there on
    } else {
      while (first + k < units_.size() && k * unit_ < want &&
             unit_offset(first + k) == offset + k * unit_) {
        ++k;
      }
    }
    std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(want, static_cast<std::uint64_t>(k) * unit_));
    std::size_t got = 0;
    if (failed(core_->file->read_at(offset, out, bytes, got))) return 0;
    whole = got == bytes;
    return got;
  }

  // Fills the window from the unit that holds pos. False at the end of the
  // stream, and where the bytes at pos cannot be read: the stream is then
  // damaged, which read_status keeps.
  bool fill_window(std::uint64_t pos) {
    set_position(pos);
    if (pos >= size_) return false;
    if (!window_) {
      capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(read_window, size_));
      capacity_ += unit_;  // a window starts at a unit boundary, up to a unit before pos
      window_.reset(new std::uint8_t[capacity_]);
    }
    const std::uint64_t start = pos - pos % unit_;
    const std::uint64_t want = std::min<std::uint64_t>(capacity_, size_ - start);
    std::size_t filled = 0;
    bool whole = true;
    while (whole && filled < want) {
      filled += read_run(start + filled, want - filled, window_.get() + filled, whole);
    }
    window_start_ = start;
    window_size_ = filled;
    set_position(pos);
    if (cur_ == nullptr) {
      if (!failed(read_status_)) read_status_ = stg_e_readfault;
      return false;
    }
    return true;
  }

  std::shared_ptr<reader_core> core_;
  std::uint64_t size_;
  bool mini_;
  std::uint32_t unit_;
  sector_chain units_;
  // The position is cur_ in the window while cur_ is set, else pos_.
  std::uint64_t pos_ = 0;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::unique_ptr<std::uint8_t[]> window_;  // taken when first needed
  std::size_t capacity_ = 0;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
  status read_status_ = s_ok;
};

class reader_document final : public input_document {
 public:
  explicit reader_document(std::shared_ptr<reader_core> core) : core_(std::move(core)) {}

  entry_id root() const override { return 0; }

  const entry_info& info(entry_id id) const override {
    static const entry_info none{};
    return valid(id) ? core_->entries[id] : none;
  }

  status children(entry_id storage, std::vector<entry_id>& out) const override {
    out.clear();
    if (!valid(storage) || core_->entries[storage].kind == entry_kind::stream) {
      return stg_e_invalidparameter;
    }
    out = core_->kids[storage];
    return s_ok;
  }

  status find_child(entry_id storage, const std::u16string& name, entry_id& out) const override {
    out = cfb::no_stream;
    if (!valid(storage) || core_->entries[storage].kind == entry_kind::stream) {
      return stg_e_invalidparameter;
    }
    // Every child is compared, so a tree that is not sorted still finds its names.
    for (entry_id id : core_->kids[storage]) {
      if (compare_names(core_->entries[id].name, name) == 0) {
        out = id;
        return s_ok;
      }
    }
    return stg_e_filenotfound;
  }

  status open_stream(entry_id id, std::unique_ptr<input_stream>& out) override {
    out.reset();
    if (!valid(id) || core_->entries[id].kind != entry_kind::stream) return stg_e_filenotfound;
    reader_core& core = *core_;
    std::uint64_t size = core.entries[id].size;
    sector_chain units;
    bool mini = size < cfb::mini_stream_cutoff;
    if (size > 0) {
      status s;
      if (mini) {
        s = core.load_mini_stream();
        if (failed(s)) return s;
        std::uint64_t mini_units =
            std::min<std::uint64_t>(units_for(core.mini_stream_size, cfb::mini_sector_size),
                                    core.mini_map.size() *
                                        (core.sector_size / cfb::mini_sector_size));
        std::uint32_t limit = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(mini_units, cfb::max_regular_sector));
        s = core.walk(core.minifat, limit, core.start_sector[id],
                      units_for(size, cfb::mini_sector_size), units);
      } else {
        s = core.walk(core.fat, core.sector_count, core.start_sector[id],
                      units_for(size, core.sector_size), units);
      }
      if (failed(s)) return s;
    }
    out = std::make_unique<reading_stream>(core_, size, mini, std::move(units));
    return s_ok;
  }

 private:
  bool valid(entry_id id) const { return id < core_->entries.size() && core_->reached[id]; }

  std::shared_ptr<reader_core> core_;
};

class list_enumerator final : public element_enumerator {
 public:
  explicit list_enumerator(std::vector<entry_info> items) : items_(std::move(items)) {}
  status next(entry_info& out) override {
    if (next_ >= items_.size()) return s_false;
    out = items_[next_++];
    return s_ok;
  }

 private:
  std::vector<entry_info> items_;
  std::size_t next_ = 0;
};

}  // namespace

status is_storage_file(const std::string& path, file_env& env) {
  status s = env.examine(path);
  if (failed(s)) return s;
  std::unique_ptr<readable_file> file;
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
                    file_env& env) {
  out.reset();
  auto core = std::make_shared<reader_core>();
  status s = env.open_readable(path, core->file);
  if (failed(s)) return s;
  std::uint8_t header[cfb::header_size];
  std::size_t got = 0;
  s = core->file->read_at(0, header, sizeof header, got);
  if (failed(s)) return s;
  if (got < sizeof header) return stg_e_filealreadyexists;  // too short to be a document
  s = check_header(header, core->sector_size);
  if (failed(s)) return s;
  std::uint64_t file_size = 0;
  s = core->file->size(file_size);
  if (failed(s)) return s;
  std::uint64_t sectors =
      file_size > core->sector_size ? units_for(file_size - core->sector_size, core->sector_size) : 0;
  core->sector_count =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, cfb::max_regular_sector + 1ull));
  const bool version3 = core->sector_size == 512;

  s = load_fat(*core, header);
  if (failed(s)) return s;
  s = load_minifat(*core, header);
  if (failed(s)) return s;
  s = load_directory(*core, header, version3);
  if (failed(s)) return s;
  out = std::make_unique<reader_document>(std::move(core));
  return s_ok;
}

status input_document::open_stream(const std::u16string& name,
                                   std::unique_ptr<input_stream>& out) {
  out.reset();
  entry_id id = 0;
  status s = find_child(root(), name, id);
  if (failed(s)) return s;
  return open_stream(id, out);
}

status input_document::enum_elements(std::unique_ptr<element_enumerator>& out) {
  std::vector<entry_id> ids;
  status s = children(root(), ids);
  if (failed(s)) {
    out.reset();
    return s;
  }
  std::vector<entry_info> items;
  items.reserve(ids.size());
  for (entry_id id : ids) items.push_back(info(id));
  out = std::make_unique<list_enumerator>(std::move(items));
  return s_ok;
}

}  // namespace rcdrop::storage
