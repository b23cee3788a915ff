// The output document: its entries, and the copy of elements from an input
// document, whole or not at all.

#include <vector>

#include "storage/writer.h"
#include "storage/writer_stream.h"

namespace rcdrop::storage {

namespace {

using namespace writer_detail;

// Holds no state but the shared writer: every entry id it takes or returns for the output is the
// writer's own, and the root is entry 0.
class writer_document final : public output_document {
 public:
  explicit writer_document(std::shared_ptr<document_writer> writer) : writer_(std::move(writer)) {}
  // Letting go of a document commits it, so one that is not wanted must be discarded first. After
  // an explicit commit or discard the writer is closed, and this call only returns the stored
  // result.
  ~writer_document() override { static_cast<void>(writer_->commit()); }  // nobody is left to tell

  entry_id root() const override { return 0; }

  status create_stream(entry_id storage, const std::u16string& name,
                       std::unique_ptr<output_stream>& out) override {
    out.reset();
    entry_id id = 0;
    status s = writer_->add_entry(storage, name, entry_kind::stream, id);
    if (failed(s)) return s;
    out = make_writer_stream(writer_, id);
    return s_ok;
  }

  status create_storage(entry_id storage, const std::u16string& name, entry_id& out) override {
    return writer_->add_entry(storage, name, entry_kind::storage, out);
  }

  status set_storage_info(entry_id storage, const std::array<std::uint8_t, 16>& clsid,
                          std::uint32_t state_bits) override {
    return writer_->set_storage_info(storage, clsid, state_bits);
  }

  status copy_element(input_document& from, entry_id element) override;

  status commit() override { return writer_->commit(); }
  status discard() override { return writer_->discard(); }
  std::uint64_t bytes_written() const override { return writer_->bytes_written(); }
  std::uint64_t file_size() const override { return writer_->file_size(); }

 private:
  status copy_tree(input_document& from, entry_id source);
  status copy_stream(input_document& from, entry_id source, entry_id storage);

  std::shared_ptr<document_writer> writer_;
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
  // The length comes from the directory entry, not from where the input ends: a stream of 5000
  // bytes read in windows of 4096 takes 4096, then 904. Input that runs out earlier is a read
  // fault, and an empty stream skips the loop but still gets its entry.
  std::uint64_t left = info.size;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  while (left > 0) {
    if (!in->next(data, size)) return stg_e_readfault;
    // Compared in 64 bits, so a long remainder is not cut before the comparison; the result never
    // exceeds size, so the cast loses nothing.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    if (!out->append(data, take)) {
      // An append can be refused with no failure recorded in the writer; the copy must still fail
      // then, so it gets a status of its own.
      return failed(writer_->failure()) ? writer_->failure() : stg_e_mediumfull;
    }
    left -= take;
  }
  // Bytes still in the write-back buffer would otherwise reach the file only
  // when the stream is finished, where a refusal goes unseen by this copy.
  return out->flush();
}

status writer_document::copy_element(input_document& from, entry_id element) {
  if (writer_->closed()) return stg_e_reverted;
  if (writer_->holds(root(), from.info(element).name)) return stg_e_filealreadyexists;
  // Ids are handed out in order, so this marks where the copy begins. With 5 entries present, a
  // storage and its two streams become 5, 6 and 7, and a failure at 7 removes all three.
  const entry_id first_new = writer_->count();
  const status s = copy_tree(from, element);
  if (failed(s)) writer_->remove_from(first_new);
  return s;
}

status writer_document::copy_tree(input_document& from, entry_id source) {
  const entry_info& top = from.info(source);
  if (top.kind == entry_kind::stream) return copy_stream(from, source, root());
  // The caller chose this element, so a wrong kind is a bad parameter; the same found among a
  // storage's children below means a corrupt input.
  if (top.kind != entry_kind::storage) return stg_e_invalidparameter;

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
    r = writer_->set_storage_info(made, i.clsid, i.state_bits);
    if (failed(r)) return r;
    // Returns no status and checks nothing itself; it relies on set_storage_info having just
    // accepted the id.
    writer_->set_storage_times(made, i.creation_time, i.modified_time);
    todo.push_back({src, made});
    return s_ok;
  };
  status s = add_storage(source, root());
  std::vector<entry_id> children;
  while (!failed(s) && !todo.empty()) {
    // Copied out before the pop, as add_storage pushes onto the same vector. Each target was made
    // before it was queued, so children always find their parent. Streams are copied at once,
    // while nested storages wait, the last queued going first.
    pending p = todo.back();
    todo.pop_back();
    s = from.children(p.source, children);
    for (std::size_t i = 0; !failed(s) && i < children.size(); ++i) {
      entry_kind kind = from.info(children[i]).kind;
      if (kind == entry_kind::stream) {
        s = copy_stream(from, children[i], p.target);
      } else if (kind == entry_kind::storage) {
        s = add_storage(children[i], p.target);
      } else {
        s = stg_e_docfilecorrupt;
      }
    }
  }
  return s;
}

}  // namespace

// Looks only among the direct children of the input's root.
status output_document::copy_element(input_document& from, const std::u16string& name) {
  entry_id element = 0;
  const status s = from.find_child(from.root(), name, element);
  if (failed(s)) return s;
  return copy_element(from, element);
}

status create_docfile(const std::string& path, std::unique_ptr<output_document>& out,
                      files::file_env& env, std::uint32_t permissions) {
  out.reset();
  std::unique_ptr<files::writable_file> file;
  status s = env.create_writable(path, permissions, file);
  if (failed(s)) return s;
  out = std::make_unique<writer_document>(std::make_shared<document_writer>(std::move(file)));
  return s_ok;
}

}  // namespace rcdrop::storage
