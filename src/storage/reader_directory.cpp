// The directory of a document: its entries read on demand through its chain,
// and its tree walked from the root, every link checked before it is followed.

#include <algorithm>
#include <unordered_set>

#include "little_endian.h"
#include "storage/reader.h"

namespace rcdrop::storage::reader_detail {

namespace {

constexpr std::uint64_t unlimited = ~static_cast<std::uint64_t>(0);

// The name of a non-root entry: the code units before the first zero, which
// must lie within the 64-byte field. The length field is not used: the
// platform finds names whatever it says (odd, past the field, too short).
bool parse_name(const std::uint8_t* e, std::u16string& name) {
  name.clear();
  for (std::size_t i = 0; i <= cfb::max_name_units; ++i) {
    char16_t c = read_u16le(e + 2 * i);
    if (c == 0) return true;
    name.push_back(c);
  }
  return false;
}

// The root's name is taken as far as it reads; it is never a reason to fail.
std::u16string root_name(const std::uint8_t* e) {
  std::u16string name;
  for (std::size_t i = 0; i < cfb::max_name_units; ++i) {
    char16_t c = read_u16le(e + 2 * i);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

void fill_info(const std::uint8_t* e, bool version3, entry_info& info) {
  std::copy(e + cfb::dir::clsid, e + cfb::dir::clsid + 16, info.clsid.begin());
  info.state_bits = read_u32le(e + cfb::dir::state_bits);
  info.creation_time = read_u64le(e + cfb::dir::creation_time);
  info.modified_time = read_u64le(e + cfb::dir::modified_time);
  info.size = version3 ? read_u32le(e + cfb::dir::size) : read_u64le(e + cfb::dir::size);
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
  start_sector_.push_back(read_u32le(e + cfb::dir::start_sector));
  children_.emplace_back();
  return id;
}

// Reads the directory and walks the tree from the root without recursion.
// Every id may be linked to once: a link out of range, to its own entry or
// to one already linked to (a cycle, a shared subtree) is taken as absent,
// and an entry that cannot be read is left out while its siblings are still
// followed.
status document_reader::load_directory(const std::uint8_t* h, bool version3) {
  directory_reader dir(*this);
  status s = dir.open(read_u32le(h + cfb::hdr::first_dir_sector));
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
  start_sector_.push_back(read_u32le(e + cfb::dir::start_sector));
  children_.emplace_back();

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
  std::vector<pending_storage> storages{{0, read_u32le(e + cfb::dir::child)}};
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
        stack.push_back({take_entry(e, version3), read_u32le(e + cfb::dir::right),
                         read_u32le(e + cfb::dir::child)});
        id = read_u32le(e + cfb::dir::left);
      }
      if (stack.empty()) break;  // the subtree's top link led nowhere
      const pending_entry done = stack.back();
      stack.pop_back();
      if (done.kept != left_out) {
        children_[parent.storage].push_back(done.kept);
        if (entries_[done.kept].kind == entry_kind::storage) {
          storages.push_back({done.kept, done.child});
        }
      }
      id = done.right;
    }
  }
  return s_ok;
}

}  // namespace rcdrop::storage::reader_detail
