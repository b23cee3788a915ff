// The input document: its directory, its streams, and the enumerator of a
// storage's elements.

#include "storage/reader_core.h"

namespace rcdrop::storage {

namespace {

using namespace reader_detail;

class reader_document final : public input_document {
 public:
  explicit reader_document(std::shared_ptr<reader_core> core) : core_(std::move(core)) {}

  entry_id root() const override { return 0; }

  std::uint32_t permissions() const override { return core_->file->permissions(); }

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
    const std::uint64_t size = core_->entries[id].size;
    const bool mini = size < cfb::mini_stream_cutoff;
    auto found = core_->opened.find(id);
    if (found == core_->opened.end()) {
      stream_claim claim;
      claim.result = size == 0 ? s_ok : claim_stream(id, size, mini, claim.units);
      if (failed(claim.result)) claim.units = sector_chain();  // its sectors stay claimed
      found = core_->opened.emplace(id, std::move(claim)).first;
    }
    if (failed(found->second.result)) return found->second.result;
    out = make_reading_stream(core_, size, mini, found->second.units);
    return s_ok;
  }

 private:
  bool valid(entry_id id) const { return id < core_->entries.size(); }

  // The first opening of a stream of size bytes (not zero): its chain, as
  // far as its size needs it, claimed; and its bytes all in the file.
  status claim_stream(entry_id id, std::uint64_t size, bool mini, sector_chain& units) {
    reader_core& core = *core_;
    if (!mini) {
      status s = core.walk(core.fat, core.sector_count, core.claimed, core.start_sector[id],
                           units_for(size, core.sector_size), false, units);
      if (failed(s)) return s;
      // Only the last sector of the file can end early: the bytes the stream
      // needs of each run must be there.
      std::uint64_t before = 0;
      for (const sector_run& r : units.runs()) {
        const std::uint64_t need = std::min<std::uint64_t>(
            size - before, static_cast<std::uint64_t>(r.count) * core.sector_size);
        if (core.sector_offset(r.first) + need > core.file_size) return stg_e_docfilecorrupt;
        before += need;
      }
      return s_ok;
    }
    if (failed(core.mini_status)) return core.mini_status;
    const std::uint64_t per_sector = core.sector_size / cfb::mini_sector_size;
    const std::uint64_t mini_units =
        std::min<std::uint64_t>(units_for(core.mini_stream_size, cfb::mini_sector_size),
                                core.mini_map.size() * per_sector);
    const auto limit =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(mini_units, cfb::max_regular_sector));
    status s = core.walk(core.minifat, limit, core.mini_claimed,
                         core.start_sector[id], units_for(size, cfb::mini_sector_size), false,
                         units);
    if (failed(s)) return s;
    // A small stream has at most 64 mini sectors: each is looked at.
    for (std::uint64_t i = 0; i < units.size(); ++i) {
      const std::uint64_t byte = static_cast<std::uint64_t>(units.at(i)) * cfb::mini_sector_size;
      const std::uint64_t at = core.sector_offset(core.mini_map.at(byte / core.sector_size)) +
                               byte % core.sector_size;
      const std::uint64_t need =
          std::min<std::uint64_t>(cfb::mini_sector_size, size - i * cfb::mini_sector_size);
      if (at + need > core.file_size) return stg_e_docfilecorrupt;
    }
    return s_ok;
  }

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

namespace reader_detail {

std::unique_ptr<input_document> make_reader_document(std::shared_ptr<reader_core> core) {
  return std::make_unique<reader_document>(std::move(core));
}

}  // namespace reader_detail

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
