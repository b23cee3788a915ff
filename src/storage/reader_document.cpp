// The input document: its directory, its streams, and the enumerator of a
// storage's elements.

#include <algorithm>
#include <map>

#include "storage/reader_core.h"

namespace rcdrop::storage {

namespace {

using namespace reader_detail;

// The elements of a storage, each read from the directory as it is
// delivered. Holds the document's tables, so it may outlive the document.
class entry_enumerator final : public element_enumerator {
 public:
  entry_enumerator(std::shared_ptr<const reader_core> core, std::vector<entry_id> kids,
                   std::vector<entry_id> found)
      : core_(std::move(core)), kids_(std::move(kids)), found_(std::move(found)) {}

  status next(entry_info& out, entry_id& id) override {
    if (next_ >= kids_.size()) return s_false;
    out = core_->entries[kids_[next_]];
    id = found_[next_++];
    return s_ok;
  }

 private:
  std::shared_ptr<const reader_core> core_;
  std::vector<entry_id> kids_;   // children, as listed
  std::vector<entry_id> found_;  // for each, the entry its name finds
  std::size_t next_ = 0;
};

class reader_document final : public input_document {
 public:
  explicit reader_document(std::shared_ptr<reader_core> core) : core_(std::move(core)) {}

  entry_id root() const override { return 0; }

  std::uint32_t permissions() const override { return core_->file->permissions(); }
  std::uint64_t bytes_read() const override { return core_->bytes_read; }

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
    const name_index* index = nullptr;
    const status s = index_of(storage, index);
    if (failed(s)) return s;
    const auto at = std::lower_bound(index->by_name.begin(), index->by_name.end(), name,
                                     [&](std::uint32_t k, const std::u16string& n) {
                                       return compare_names(name_at(*index, k), n) < 0;
                                     });
    if (at == index->by_name.end() || compare_names(name_at(*index, *at), name) != 0) {
      return stg_e_filenotfound;
    }
    out = index->kids[*at];
    return s_ok;
  }

  status enum_elements(std::unique_ptr<element_enumerator>& out) override {
    out.reset();
    const name_index* index = nullptr;
    const status s = index_of(root(), index);
    if (failed(s)) return s;
    // Each element's own entry, but where names compare equal the first of
    // them, which a look-up by any of those names finds.
    const std::vector<std::uint32_t>& by_name = index->by_name;
    std::vector<entry_id> found(index->kids.size());
    for (std::size_t i = 0; i < by_name.size();) {
      const entry_id first = index->kids[by_name[i]];
      std::size_t j = i;
      while (j < by_name.size() &&
             compare_names(name_at(*index, by_name[j]), name_at(*index, by_name[i])) == 0) {
        found[by_name[j++]] = first;
      }
      i = j;
    }
    out = std::make_unique<entry_enumerator>(core_, index->kids, std::move(found));
    return s_ok;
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
    const std::uint64_t mini_units = std::min<std::uint64_t>(
        units_for(core.mini_stream_size, cfb::mini_sector_size), core.mini_map.size() * per_sector);
    const auto limit =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(mini_units, cfb::max_regular_sector));
    status s = core.walk(core.minifat, limit, core.mini_claimed, core.start_sector[id],
                         units_for(size, cfb::mini_sector_size), false, units);
    if (failed(s)) return s;
    // A small stream has at most 64 mini sectors: each is looked at.
    for (std::uint64_t i = 0; i < units.size(); ++i) {
      const std::uint64_t byte = static_cast<std::uint64_t>(units.at(i)) * cfb::mini_sector_size;
      const std::uint64_t at =
          core.sector_offset(core.mini_map.at(byte / core.sector_size)) + byte % core.sector_size;
      const std::uint64_t need =
          std::min<std::uint64_t>(cfb::mini_sector_size, size - i * cfb::mini_sector_size);
      if (at + need > core.file_size) return stg_e_docfilecorrupt;
    }
    return s_ok;
  }

  // A storage's children in the order children lists them, and their
  // places in that list sorted by name; names that compare equal keep their
  // order, so the first of them is the one a scan of the list finds.
  struct name_index {
    std::vector<entry_id> kids;
    std::vector<std::uint32_t> by_name;
  };

  const std::u16string& name_at(const name_index& index, std::uint32_t k) const {
    return info(index.kids[k]).name;
  }

  // Made at the first look-up in a storage; a run looks up in the root only.
  status index_of(entry_id storage, const name_index*& out) const {
    auto made = indexes_.find(storage);
    if (made == indexes_.end()) {
      name_index index;
      const status s = children(storage, index.kids);
      if (failed(s)) return s;
      index.by_name.resize(index.kids.size());
      for (std::uint32_t k = 0; k < index.by_name.size(); ++k) index.by_name[k] = k;
      std::stable_sort(index.by_name.begin(), index.by_name.end(),
                       [&](std::uint32_t a, std::uint32_t b) {
                         return compare_names(name_at(index, a), name_at(index, b)) < 0;
                       });
      made = indexes_.emplace(storage, std::move(index)).first;
    }
    out = &made->second;
    return s_ok;
  }

  std::shared_ptr<reader_core> core_;
  mutable std::map<entry_id, name_index> indexes_;
};

}  // namespace

namespace reader_detail {

std::unique_ptr<input_document> make_reader_document(std::shared_ptr<reader_core> core) {
  return std::make_unique<reader_document>(std::move(core));
}

}  // namespace reader_detail

status input_document::open_stream(const std::u16string& name, std::unique_ptr<input_stream>& out) {
  out.reset();
  entry_id id = 0;
  status s = find_child(root(), name, id);
  if (failed(s)) return s;
  return open_stream(id, out);
}

}  // namespace rcdrop::storage
