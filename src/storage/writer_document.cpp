// The output document: its entries, and the copy of elements from an input
// document, whole or not at all.

#include "storage/writer_core.h"
#include "storage/writing_stream.h"

namespace rcdrop::storage {

namespace {

using namespace writer_detail;

class writer_document final : public output_document {
 public:
  explicit writer_document(std::shared_ptr<writer_core> core) : core_(std::move(core)) {}
  ~writer_document() override { static_cast<void>(release()); }  // nobody is left to tell

  entry_id root() const override { return 0; }

  status create_stream(entry_id storage, const std::u16string& name,
                       std::unique_ptr<output_stream>& out) override {
    out.reset();
    entry_id id = 0;
    status s = add_entry(storage, name, entry_kind::stream, id);
    if (failed(s)) return s;
    out = make_writing_stream(core_, id);
    return s_ok;
  }

  status create_storage(entry_id storage, const std::u16string& name, entry_id& out) override {
    return add_entry(storage, name, entry_kind::storage, out);
  }

  status set_storage_info(entry_id storage, const std::array<std::uint8_t, 16>& clsid,
                          std::uint32_t state_bits) override {
    if (core_->released()) return stg_e_reverted;
    if (!is_storage(storage)) return stg_e_invalidparameter;
    core_->entries[storage].clsid = clsid;
    core_->entries[storage].state_bits = state_bits;
    return s_ok;
  }

  status move_element_to(input_document& from, entry_id element) override;

  status release() override { return core_->release(); }

 private:
  bool is_storage(entry_id id) const {
    return id < core_->entries.size() && core_->entries[id].kind != entry_kind::stream;
  }

  bool holds(entry_id storage, const std::u16string& name) const {
    return core_->siblings.count(sibling_key{storage, &name}) > 0;
  }

  status add_entry(entry_id storage, const std::u16string& name, entry_kind kind, entry_id& out) {
    if (core_->released()) return stg_e_reverted;
    if (!is_storage(storage)) return stg_e_invalidparameter;
    if (!valid_name(name)) return stg_e_invalidname;
    if (holds(storage, name)) return stg_e_filealreadyexists;
    if (core_->entries.size() >= cfb::max_regular_sector) return stg_e_insufficientmemory;
    out = static_cast<entry_id>(core_->entries.size());
    core_->entries.emplace_back();
    out_entry& made = core_->entries.back();
    made.name = name;
    made.kind = kind;
    made.parent = storage;
    core_->siblings.insert(out);
    core_->entries[storage].kids.push_back(out);
    return s_ok;
  }

  status copy_element(input_document& from, entry_id source);
  status copy_stream(input_document& from, entry_id source, entry_id storage);

  std::shared_ptr<writer_core> core_;
};

// The input's windows go to the output's room: one copy per window.
status writer_document::copy_stream(input_document& from, entry_id source, entry_id storage) {
  const entry_info& info = from.info(source);
  std::unique_ptr<input_stream> in;
  status s = from.open_stream(source, in);
  if (failed(s)) return s;
  std::unique_ptr<output_stream> out;
  s = create_stream(storage, info.name, out);
  if (failed(s)) return s;
  std::uint64_t left = info.size;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  while (left > 0) {
    if (!in->next(data, size)) return stg_e_readfault;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (!out->append(data, take)) {
      return failed(core_->failure) ? core_->failure : stg_e_mediumfull;
    }
    left -= take;
  }
  // Bytes still in the write-back buffer would otherwise reach the file only
  // when the stream is released, where a refusal goes unseen by this copy.
  return out->flush();
}

status writer_document::move_element_to(input_document& from, entry_id element) {
  if (core_->released()) return stg_e_reverted;
  if (holds(root(), from.info(element).name)) return stg_e_filealreadyexists;
  const auto first_new = static_cast<entry_id>(core_->entries.size());
  const status s = copy_element(from, element);
  if (failed(s)) core_->discard_from(first_new);
  return s;
}

status writer_document::copy_element(input_document& from, entry_id source) {
  const entry_info& top = from.info(source);
  if (top.kind == entry_kind::stream) return copy_stream(from, source, root());
  if (top.kind != entry_kind::storage) return stg_e_invalidparameter;
  status s;

  // Storages are copied with an explicit stack, however deep they nest.
  struct pending {
    entry_id source, target;
  };
  std::vector<pending> todo;
  auto add_storage = [&](entry_id src, entry_id parent) -> status {
    const entry_info& i = from.info(src);
    entry_id made = 0;
    status r = create_storage(parent, i.name, made);
    if (failed(r)) return r;
    out_entry& e = core_->entries[made];
    e.clsid = i.clsid;
    e.state_bits = i.state_bits;
    e.creation_time = i.creation_time;
    e.modified_time = i.modified_time;
    todo.push_back({src, made});
    return s_ok;
  };
  s = add_storage(source, root());
  std::vector<entry_id> kids;
  while (!failed(s) && !todo.empty()) {
    pending p = todo.back();
    todo.pop_back();
    s = from.children(p.source, kids);
    for (std::size_t i = 0; !failed(s) && i < kids.size(); ++i) {
      entry_kind kind = from.info(kids[i]).kind;
      if (kind == entry_kind::stream) {
        s = copy_stream(from, kids[i], p.target);
      } else if (kind == entry_kind::storage) {
        s = add_storage(kids[i], p.target);
      } else {
        s = stg_e_docfilecorrupt;
      }
    }
  }
  return s;
}

}  // namespace

status output_document::move_element_to(input_document& from, const std::u16string& name) {
  entry_id element = 0;
  const status s = from.find_child(from.root(), name, element);
  if (failed(s)) return s;
  return move_element_to(from, element);
}

status create_docfile(const std::string& path, std::unique_ptr<output_document>& out,
                      files::file_env& env, std::uint32_t permissions) {
  out.reset();
  auto core = std::make_shared<writer_core>();
  status s = env.create_writable(path, permissions, core->file);
  if (failed(s)) return s;
  core->entries.emplace_back();
  core->entries[0].name = u"Root Entry";
  core->entries[0].kind = entry_kind::root;
  out = std::make_unique<writer_document>(std::move(core));
  return s_ok;
}

}  // namespace rcdrop::storage
