// Reading a compound document.
//
// Everything the file says is checked before it is used: sector ids against
// the sectors the file holds, every chain for its end and for revisits, the
// directory tree for ids in range and for entries reached twice. What is only
// untidy (an unnamed root, a chain longer than its stream, streams sharing
// sectors) is read as it is, as the spreadsheet program's own reader does.
//
// A document opens wherever the platform's reader opens it and reading stays
// sound: header fields that do not change how the file is read are not
// checked; a link in the directory tree that leads nowhere or back is taken as
// absent, and an entry that cannot be read is left out; a directory cut short
// by the end of the file gives the entries before the cut. A stream whose
// chain is broken still does not open: the platform would read it as empty or
// with bytes it does not have.
//
// Memory: the FAT, the mini FAT, the directory, and for each open stream its
// sector map and a read window of at most 64 KiB. No stream is read whole.

#include <algorithm>
#include <cstring>

#include "storage/cfb_format.h"
#include "storage/compound_file.h"
#include "storage/stream_seek.h"
#include "storage/short_copy.h"

namespace rcdrop::storage {
namespace {

constexpr std::uint64_t unlimited = ~static_cast<std::uint64_t>(0);
constexpr std::size_t read_window = 64 * 1024;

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

struct reader_core {
  std::unique_ptr<readable_file> file;
  std::uint32_t sector_size = 512;
  std::uint32_t sector_count = 0;  // sectors the file holds, the last maybe partly
  std::vector<std::uint32_t> fat;  // entries for sectors [0, sector_count)
  std::uint64_t fat_span = 0;      // sector ids the header's FAT sectors cover, held or not
  std::vector<std::uint32_t> minifat;
  visit_set visited;

  std::vector<entry_info> entries;
  std::vector<std::uint32_t> start_sector;
  std::vector<std::uint8_t> reached;
  std::vector<std::vector<entry_id>> kids;

  std::uint64_t mini_stream_size = 0;
  bool mini_loaded = false;
  status mini_status = s_ok;
  std::vector<std::uint32_t> mini_map;  // sectors of the mini stream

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
  // unlimited, follows it to its end. Ids must be below id_limit.
  status walk(const std::vector<std::uint32_t>& table, std::uint32_t id_limit,
              std::uint32_t first, std::uint64_t units, std::vector<std::uint32_t>& out) {
    out.clear();
    std::uint32_t limit = std::min<std::uint64_t>(id_limit, table.size());
    std::uint32_t id = first;
    status result = s_ok;
    while (out.size() < units) {
      if (id == cfb::end_of_chain && units == unlimited) break;
      if (id >= limit || visited.test_and_set(id)) {
        result = stg_e_docfilecorrupt;
        break;
      }
      out.push_back(id);
      id = table[id];
    }
    visited.clear(out);
    return result;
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

// The FAT: its sector ids from the header and the DIFAT chain, then its sectors.
// A count of FAT sectors beyond what the file's sectors need is cut to that
// need: the sectors past it would describe sectors the file does not hold, and
// the platform reads such documents.
status load_fat(reader_core& core, const std::uint8_t* h) {
  const std::uint32_t per_sector = core.sector_size / 4;
  const std::uint32_t declared = cfb::get32(h + cfb::hdr::fat_sector_count);
  core.fat_span = static_cast<std::uint64_t>(declared) * per_sector;
  const std::uint32_t fat_sectors =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, units_for(core.sector_count, per_sector)));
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

  core.fat.assign(core.sector_count, cfb::free_sector);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint64_t first = i * static_cast<std::uint64_t>(per_sector);
    if (first >= core.sector_count) break;  // covers only sectors past the file
    if (ids[i] >= core.sector_count) return stg_e_docfilecorrupt;
    status s = core.read_sector(ids[i], sector.data());
    if (failed(s)) return s;
    std::uint64_t n = std::min<std::uint64_t>(per_sector, core.sector_count - first);
    for (std::uint64_t k = 0; k < n; ++k) core.fat[first + k] = cfb::get32(sector.data() + 4 * k);
  }
  return s_ok;
}

// Reads the sectors of a chain into one buffer.
status read_chain(reader_core& core, const std::vector<std::uint32_t>& chain,
                  std::vector<std::uint8_t>& out) {
  out.resize(chain.size() * static_cast<std::size_t>(core.sector_size));
  for (std::size_t i = 0; i < chain.size(); ++i) {
    status s = core.read_sector(chain[i], out.data() + i * core.sector_size);
    if (failed(s)) return s;
  }
  return s_ok;
}

status load_minifat(reader_core& core, const std::uint8_t* h) {
  std::uint32_t first = cfb::get32(h + cfb::hdr::first_minifat_sector);
  if (first == cfb::end_of_chain || first == cfb::free_sector) return s_ok;
  std::vector<std::uint32_t> chain;
  status s = core.walk(core.fat, core.sector_count, first, unlimited, chain);
  if (failed(s)) return s;
  std::vector<std::uint8_t> bytes;
  s = read_chain(core, chain, bytes);
  if (failed(s)) return s;
  core.minifat.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < core.minifat.size(); ++i) core.minifat[i] = cfb::get32(&bytes[4 * i]);
  return s_ok;
}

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

// Reads the directory and walks the tree from the root without recursion.
// Every entry may be reached once; a second arrival means a cycle or a shared
// subtree, and that link is taken as absent.
status load_directory(reader_core& core, const std::uint8_t* h, bool version3) {
  std::vector<std::uint32_t> chain;
  const std::uint32_t first = cfb::get32(h + cfb::hdr::first_dir_sector);
  status s = core.walk(core.fat, core.sector_count, first, unlimited, chain);
  if (failed(s)) {
    // Cut short by the end of the file: the next sector is one the FAT covers
    // but the file does not hold. The sectors before the cut are read; any
    // other break (a loop, a free or special id) leaves no directory.
    const std::uint32_t next = chain.empty() ? first : core.fat[chain.back()];
    if (next < core.sector_count || next > cfb::max_regular_sector || next >= core.fat_span) return s;
  }
  if (chain.empty()) return stg_e_docfilecorrupt;
  std::vector<std::uint8_t> dir(chain.size() * static_cast<std::size_t>(core.sector_size));
  std::size_t have = 0;
  for (std::uint32_t id : chain) {
    std::size_t got = 0;
    s = core.file->read_at(core.sector_offset(id), dir.data() + have, core.sector_size, got);
    if (failed(s)) return s;
    have += got;
    // Only the file's last sector can end early; the directory ends with its
    // last whole entry there.
    if (got < core.sector_size) break;
  }
  dir.resize(have);
  const std::uint64_t count = dir.size() / cfb::dir_entry_size;
  if (count == 0) return stg_e_docfilecorrupt;
  if (count >= cfb::no_stream) return stg_e_docfilecorrupt;
  auto raw = [&](std::uint32_t id) { return dir.data() + id * cfb::dir_entry_size; };

  // Entry 0 is the root by its place, whatever its type says, as the platform
  // takes it.
  const std::uint8_t* root = raw(0);

  core.entries.assign(count, entry_info{});
  core.start_sector.assign(count, cfb::end_of_chain);
  core.reached.assign(count, 0);
  core.kids.assign(count, {});
  std::vector<std::uint8_t> arrived(count, 0);  // reached by a link, kept or left out
  arrived[0] = 1;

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
        // A link out of range, at its own entry or at one already reached.
        if (id >= count || arrived[id]) break;
        arrived[id] = 1;
        const std::uint8_t* e = raw(id);
        std::uint8_t type = e[cfb::dir::type];
        entry_info& info = core.entries[id];
        // Neither a storage nor a stream, or a name that cannot be read: the
        // entry is left out, and its sibling links are still followed.
        if ((type == cfb::type_storage || type == cfb::type_stream) && parse_name(e, info.name)) {
          core.reached[id] = 1;
          fill_info(e, version3, info);
          info.kind = type == cfb::type_storage ? entry_kind::storage : entry_kind::stream;
          if (info.kind == entry_kind::storage) info.size = 0;
          core.start_sector[id] = cfb::get32(e + cfb::dir::start_sector);
        } else {
          info.name.clear();
        }
        stack.push_back(id);
        id = cfb::get32(e + cfb::dir::left);
      }
      if (stack.empty()) break;  // the subtree's top link led nowhere
      id = stack.back();
      stack.pop_back();
      if (core.reached[id]) {
        kids.push_back(id);
        if (core.entries[id].kind == entry_kind::storage) storages.push_back(id);
      }
      id = cfb::get32(raw(id) + cfb::dir::right);
    }
  }
  return s_ok;
}

class input_stream final : public workbook_stream {
 public:
  input_stream(std::shared_ptr<reader_core> core, std::uint64_t size, bool mini,
               std::vector<std::uint32_t> units)
      : core_(std::move(core)),
        size_(size),
        mini_(mini),
        unit_(mini ? cfb::mini_sector_size : core_->sector_size),
        units_(std::move(units)) {}

  // Record copies make millions of 2-byte reads: one wholly inside the window
  // is one check and one copy. A count of 0 wraps round to the general path.
  std::uint32_t read(void* buffer, std::uint32_t count) override {
    if (count - 1u < static_cast<std::size_t>(end_ - cur_)) {
      const std::uint8_t* from = cur_;
      cur_ += count;
      return copy_bytes(static_cast<std::uint8_t*>(buffer), from, count);
    }
    return read_general(static_cast<std::uint8_t*>(buffer), count);
  }

  status read_status() const override { return read_status_; }

  std::uint32_t write(const void*, std::uint32_t) override { return 0; }

  status seek(std::int64_t offset, seek_origin origin) override {
    // Skipping a deleted record's data: a step forward that stays in the window
    // (a negative one converts to a huge count) only moves the pointer.
    if (origin == stream_seek_cur &&
        static_cast<std::uint64_t>(offset) <= static_cast<std::uint64_t>(end_ - cur_)) {
      cur_ += offset;
      return s_ok;
    }
    std::uint64_t target = 0;
    const status s = seek_target(position(), offset, origin, target);
    if (failed(s)) return s;
    set_position(target);
    return s_ok;
  }

 private:
  std::uint64_t position() const {
    return cur_ ? window_start_ + static_cast<std::uint64_t>(cur_ - window_.data()) : pos_;
  }

  // Points the fast path at pos when pos lies in the window; otherwise it
  // stays off until the general path fills the window there.
  void set_position(std::uint64_t pos) {
    pos_ = pos;
    if (pos >= window_start_ && pos < window_start_ + window_.size()) {
      cur_ = window_.data() + (pos - window_start_);
      end_ = window_.data() + window_.size();
    } else {
      cur_ = nullptr;
      end_ = nullptr;
    }
  }

  // Out of line, so that the fast path needs no stack frame.
  [[gnu::noinline]] std::uint32_t read_general(std::uint8_t* out, std::uint32_t count) {
    std::uint64_t pos = position();
    std::uint32_t done = 0;
    while (done < count && pos < size_) {
      std::uint64_t want = std::min<std::uint64_t>(count - done, size_ - pos);
      if (pos >= window_start_ && pos < window_start_ + window_.size()) {
        std::uint64_t at = pos - window_start_;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, window_.size() - at));
        std::memcpy(out + done, window_.data() + at, n);
        done += static_cast<std::uint32_t>(n);
        pos += n;
        continue;
      }
      // A long read from a unit boundary goes straight to the caller's buffer.
      if (pos % unit_ == 0 && want >= read_window) {
        std::size_t got = read_run(pos, want, out + done);
        done += static_cast<std::uint32_t>(got);
        pos += got;
        if (got == 0) break;
        continue;
      }
      if (!fill_window(pos)) break;
    }
    set_position(pos);
    if (done < count && pos < size_ && !failed(read_status_)) read_status_ = stg_e_readfault;
    return done;
  }

  std::uint64_t unit_offset(std::size_t i) const {
    if (!mini_) return core_->sector_offset(units_[i]);
    std::uint64_t byte = static_cast<std::uint64_t>(units_[i]) * cfb::mini_sector_size;
    return core_->sector_offset(core_->mini_map[byte / core_->sector_size]) +
           byte % core_->sector_size;
  }

  // Reads from stream position pos (a unit boundary) as many bytes, up to
  // want, as lie in units that follow each other in the file. Returns the
  // count delivered; 0 at a read fault or the end of the file.
  std::size_t read_run(std::uint64_t pos, std::uint64_t want, std::uint8_t* out) {
    std::size_t first = static_cast<std::size_t>(pos / unit_);
    std::uint64_t offset = unit_offset(first);
    std::size_t k = 1;
    while (first + k < units_.size() && static_cast<std::uint64_t>(k) * unit_ < want &&
           unit_offset(first + k) == offset + static_cast<std::uint64_t>(k) * unit_) {
      ++k;
    }
    std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(want, static_cast<std::uint64_t>(k) * unit_));
    std::size_t got = 0;
    if (failed(core_->file->read_at(offset, out, bytes, got))) return 0;
    return got;
  }

  bool fill_window(std::uint64_t pos) {
    std::uint64_t start = pos - pos % unit_;
    std::uint64_t want = std::min<std::uint64_t>(read_window, size_ - start);
    window_.resize(static_cast<std::size_t>(want));
    std::size_t got = read_run(start, want, window_.data());
    window_.resize(got);
    window_start_ = start;
    return pos < start + got;
  }

  std::shared_ptr<reader_core> core_;
  std::uint64_t size_;
  bool mini_;
  std::uint32_t unit_;
  std::vector<std::uint32_t> units_;
  // The position is cur_ in the window while cur_ is set, else pos_.
  std::uint64_t pos_ = 0;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::vector<std::uint8_t> window_;
  std::uint64_t window_start_ = 0;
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

  status open_stream(entry_id id, std::unique_ptr<workbook_stream>& out) override {
    out.reset();
    if (!valid(id) || core_->entries[id].kind != entry_kind::stream) return stg_e_filenotfound;
    reader_core& core = *core_;
    std::uint64_t size = core.entries[id].size;
    std::vector<std::uint32_t> units;
    bool mini = size < cfb::mini_stream_cutoff;
    if (size > 0) {
      status s;
      if (mini) {
        s = core.load_mini_stream();
        if (failed(s)) return s;
        std::uint64_t mini_units =
            std::min<std::uint64_t>(units_for(core.mini_stream_size, cfb::mini_sector_size),
                                    static_cast<std::uint64_t>(core.mini_map.size()) *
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
    out = std::make_unique<input_stream>(core_, size, mini, std::move(units));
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
                                   std::unique_ptr<workbook_stream>& out) {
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
