// Opening a document: the header, the FAT through the DIFAT, the mini FAT,
// and the directory tree, each checked before it is used.

#include <new>

#include "storage/reader_core.h"

namespace rcdrop::storage {

namespace {

using namespace reader_detail;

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
  ids.reserve(std::min<std::size_t>(fat_sectors, cfb::header_difat_count));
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
  // Sectors past what the FAT sectors cover are free: one run, so that a
  // sparse or padded file costs no more than its real tables.
  core.fat.push_repeated(cfb::free_sector, core.sector_count - core.fat.size());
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

namespace {

status open_document(const std::string& path, std::unique_ptr<input_document>& out,
                     file_env& env) {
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
  out = make_reader_document(std::move(core));
  return s_ok;
}

}  // namespace

status open_storage(const std::string& path, std::unique_ptr<input_document>& out,
                    file_env& env) {
  out.reset();
  // A document whose tables do not fit in memory is one this reader cannot
  // open, like any other.
  try {
    return open_document(path, out, env);
  } catch (const std::bad_alloc&) {
    out.reset();
    return stg_e_insufficientmemory;
  }
}

}  // namespace rcdrop::storage
