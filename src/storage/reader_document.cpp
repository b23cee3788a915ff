// The input document: its directory, its streams, and the enumerator of a
// storage's elements; and the opening of one.

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "storage/reader.h"

namespace rcdrop::storage {

namespace {

using namespace reader_detail;

// The elements of a storage, each read from the directory as it is
// delivered. Holds the document's tables, so it may outlive the document.
class entry_enumerator final : public element_enumerator {
 public:
  entry_enumerator(std::shared_ptr<const document_reader> reader, std::vector<entry_id> children,
                   std::vector<entry_id> found)
      : reader_(std::move(reader)), children_(std::move(children)), found_(std::move(found)) {}

  status next(entry_info& out, entry_id& id) override {
    if (next_ >= children_.size()) return s_false;
    out = reader_->info(children_[next_]);
    id = found_[next_++];
    return s_ok;
  }

 private:
  std::shared_ptr<const document_reader> reader_;
  std::vector<entry_id> children_;  // as listed
  std::vector<entry_id> found_;     // for each, the entry its name finds
  std::size_t next_ = 0;
};

class reader_document final : public input_document {
 public:
  explicit reader_document(std::shared_ptr<document_reader> reader) : reader_(std::move(reader)) {}

  entry_id root() const override { return 0; }

  std::uint32_t permissions() const override { return reader_->permissions(); }
  std::uint64_t bytes_read() const override { return reader_->bytes_read(); }
  std::uint64_t file_size() const override { return reader_->file_size(); }

  const entry_info& info(entry_id id) const override {
    static const entry_info none{};
    return valid(id) ? reader_->info(id) : none;
  }

  status children(entry_id storage, std::vector<entry_id>& out) const override {
    out.clear();
    if (!valid(storage) || reader_->info(storage).kind == entry_kind::stream) {
      return stg_e_invalidparameter;
    }
    out = reader_->children(storage);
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
    out = index->children[*at];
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
    std::vector<entry_id> found(index->children.size());
    for (std::size_t i = 0; i < by_name.size();) {
      const entry_id first = index->children[by_name[i]];
      std::size_t j = i;
      while (j < by_name.size() &&
             compare_names(name_at(*index, by_name[j]), name_at(*index, by_name[i])) == 0) {
        found[by_name[j++]] = first;
      }
      i = j;
    }
    out = std::make_unique<entry_enumerator>(reader_, index->children, std::move(found));
    return s_ok;
  }

  status open_stream(entry_id id, std::unique_ptr<input_stream>& out) override {
    out.reset();
    if (!valid(id) || reader_->info(id).kind != entry_kind::stream) return stg_e_filenotfound;
    sector_chain units;
    const status s = reader_->stream_units(id, units);
    if (failed(s)) return s;
    const std::uint64_t size = reader_->info(id).size;
    out = make_reader_stream(reader_, size, size < cfb::mini_stream_cutoff, std::move(units));
    return s_ok;
  }

 private:
  bool valid(entry_id id) const { return id < reader_->entry_count(); }

  // A storage's children in the order children lists them, and their
  // places in that list sorted by name; names that compare equal keep their
  // order, so the first of them is the one a scan of the list finds.
  struct name_index {
    std::vector<entry_id> children;
    std::vector<std::uint32_t> by_name;
  };

  const std::u16string& name_at(const name_index& index, std::uint32_t k) const {
    return info(index.children[k]).name;
  }

  // Made at the first look-up in a storage; a run looks up in the root only.
  status index_of(entry_id storage, const name_index*& out) const {
    auto made = indexes_.find(storage);
    if (made == indexes_.end()) {
      name_index index;
      const status s = children(storage, index.children);
      if (failed(s)) return s;
      index.by_name.resize(index.children.size());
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

  std::shared_ptr<document_reader> reader_;
  mutable std::map<entry_id, name_index> indexes_;
};

}  // namespace

namespace reader_detail {

std::unique_ptr<input_document> make_reader_document(std::shared_ptr<document_reader> reader) {
  return std::make_unique<reader_document>(std::move(reader));
}

}  // namespace reader_detail

status input_document::open_stream(const std::u16string& name, std::unique_ptr<input_stream>& out) {
  out.reset();
  entry_id id = 0;
  status s = find_child(root(), name, id);
  if (failed(s)) return s;
  return open_stream(id, out);
}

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

status open_storage(std::unique_ptr<files::readable_file> file,
                    std::unique_ptr<input_document>& out, bool& start_read) {
  out.reset();
  start_read = false;
  // A document whose tables do not fit in memory is one this reader cannot
  // open, like any other.
  try {
    auto reader = std::make_shared<reader_detail::document_reader>();
    const status s = reader->open(std::move(file), start_read);
    if (failed(s)) return s;
    out = reader_detail::make_reader_document(std::move(reader));
    return s_ok;
  } catch (const std::bad_alloc&) {
    out.reset();
    return stg_e_insufficientmemory;
  }
}

status open_storage(const std::string& path, std::unique_ptr<input_document>& out,
                    files::file_env& env) {
  out.reset();
  std::unique_ptr<files::readable_file> file;
  const status s = env.open_readable(path, file);
  if (failed(s)) return s;
  bool start_read = false;
  return open_storage(std::move(file), out, start_read);
}

}  // namespace rcdrop::storage
