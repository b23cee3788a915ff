// Opening a document: the header, the FAT through the DIFAT, the mini FAT,
// and the directory tree, each checked before it is used.

#include <new>

#include "storage/reader_core.h"

namespace rcdrop::storage {

namespace {

using namespace reader_detail;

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
  const auto fat_sectors = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(declared, units_for(core.sector_count, per_sector)));
  std::vector<std::uint32_t> ids;
  ids.reserve(std::min<std::size_t>(fat_sectors, cfb::header_difat_count));
  for (std::size_t i = 0; i < cfb::header_difat_count && ids.size() < fat_sectors; ++i) {
    ids.push_back(cfb::get32(h + cfb::hdr::difat + 4 * i));
  }
  std::vector<std::uint8_t> sector(core.sector_size);
  const std::uint32_t per_difat = core.sector_size / 4 - 1;
  std::uint32_t difat = cfb::get32(h + cfb::hdr::first_difat_sector);
  visited_runs met;  // a DIFAT sector met twice is a loop
  while (ids.size() < fat_sectors) {
    if (difat >= core.sector_count || !met.add(difat, 1)) return stg_e_docfilecorrupt;
    status s = core.read_sector(difat, sector.data());
    if (failed(s)) return s;
    for (std::uint32_t i = 0; i < per_difat && ids.size() < fat_sectors; ++i) {
      ids.push_back(cfb::get32(sector.data() + 4 * i));
    }
    difat = cfb::get32(sector.data() + 4 * per_difat);
  }

  // FAT sectors that follow each other in the file are read together, up to
  // fat_batch at a time: a writer that lays its FAT out in one piece costs a
  // read per batch, not per sector.
  constexpr std::size_t fat_batch = 64;
  std::vector<std::uint8_t> batch;
  for (std::size_t i = 0; i < ids.size();) {
    std::uint64_t first = i * static_cast<std::uint64_t>(per_sector);
    if (first >= core.sector_count) break;  // covers only sectors past the file
    if (ids[i] >= core.sector_count) return stg_e_docfilecorrupt;
    std::size_t count = 1;
    while (count < fat_batch && i + count < ids.size() &&
           (i + count) * static_cast<std::uint64_t>(per_sector) < core.sector_count &&
           ids[i + count] == ids[i] + count) {
      ++count;
    }
    batch.resize(count * core.sector_size);
    status s = core.read_sectors(ids[i], count, batch.data());
    if (failed(s)) return s;
    for (std::size_t j = 0; j < count; ++j, ++i) {
      first = i * static_cast<std::uint64_t>(per_sector);
      const std::uint8_t* sector = batch.data() + j * core.sector_size;
      std::uint64_t n = std::min<std::uint64_t>(per_sector, core.sector_count - first);
      for (std::uint64_t k = 0; k < n; ++k) core.fat.push(cfb::get32(sector + 4 * k));
    }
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

// The directory's bytes, up to its last whole entry. A chain cut short by the
// end of the file (its next sector is one the FAT covers but the file does
// not hold) gives the sectors before the cut, the last of them perhaps partly
// there; any other break (a loop, a free or special id) leaves no directory.
status read_directory(reader_core& core, const std::uint8_t* h, std::vector<std::uint8_t>& dir) {
  sector_chain chain;
  const std::uint32_t first = cfb::get32(h + cfb::hdr::first_dir_sector);
  std::uint32_t next = first;
  status s = core.walk(core.fat, core.sector_count, first, unlimited, chain, &next);
  if (failed(s) &&
      (next < core.sector_count || next > cfb::max_regular_sector || next >= core.fat_span)) {
    return s;
  }
  if (chain.empty()) return stg_e_docfilecorrupt;
  dir.resize(static_cast<std::size_t>(chain.size()) * core.sector_size);
  std::size_t have = 0;
  for (std::uint64_t i = 0; i < chain.size(); ++i) {
    const std::uint64_t offset = core.sector_offset(chain.at(i));
    std::size_t got = 0;
    s = core.file->read_at(offset, dir.data() + have, core.sector_size, got);
    if (failed(s)) return s;
    have += got;
    if (got == core.sector_size) continue;
    // Only the file's last sector ends early; a read that comes up short
    // before the end of the file failed, and is no end of the directory.
    if (offset + got < core.file_size) return stg_e_readfault;
    break;
  }
  dir.resize(have - have % cfb::dir_entry_size);
  if (dir.empty() || dir.size() / cfb::dir_entry_size >= cfb::no_stream) {
    return stg_e_docfilecorrupt;
  }
  return s_ok;
}

// One directory entry that a link reached: a storage or a stream with a
// readable name is taken; anything else is left out (false).
bool take_entry(reader_core& core, const std::uint8_t* e, bool version3, entry_id id) {
  const std::uint8_t type = e[cfb::dir::type];
  entry_info& info = core.entries[id];
  if ((type != cfb::type_storage && type != cfb::type_stream) || !parse_name(e, info.name)) {
    info.name.clear();
    return false;
  }
  core.reached[id] = 1;
  fill_info(e, version3, info);
  info.kind = type == cfb::type_storage ? entry_kind::storage : entry_kind::stream;
  if (info.kind == entry_kind::storage) info.size = 0;
  core.start_sector[id] = cfb::get32(e + cfb::dir::start_sector);
  return true;
}

// Reads the directory and walks the tree from the root without recursion.
// Every entry may be reached once: a link out of range, to its own entry or
// to one already reached (a cycle, a shared subtree) is taken as absent, and
// an entry that cannot be read is left out while its siblings are still
// followed.
status load_directory(reader_core& core, const std::uint8_t* h, bool version3) {
  std::vector<std::uint8_t> dir;
  status s = read_directory(core, h, dir);
  if (failed(s)) return s;
  const std::uint64_t count = dir.size() / cfb::dir_entry_size;
  auto raw = [&](std::uint32_t id) { return dir.data() + id * cfb::dir_entry_size; };

  core.entries.assign(count, entry_info{});
  core.start_sector.assign(count, cfb::end_of_chain);
  core.reached.assign(count, 0);
  core.kids.assign(count, {});
  std::vector<std::uint8_t> arrived(count, 0);  // reached by a link, kept or left out
  arrived[0] = 1;

  // Entry 0 is the root by its place, whatever its type says, as the
  // platform takes it.
  const std::uint8_t* root = raw(0);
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
      while (id != cfb::no_stream && id < count && !arrived[id]) {
        arrived[id] = 1;
        take_entry(core, raw(id), version3, id);
        stack.push_back(id);
        id = cfb::get32(raw(id) + cfb::dir::left);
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
  s = core->file->size(core->file_size);
  if (failed(s)) return s;
  const std::uint64_t file_size = core->file_size;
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
