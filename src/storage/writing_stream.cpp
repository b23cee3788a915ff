// The writing stream: loans at the end, patches over what they held.

#include "storage/writing_stream.h"

namespace rcdrop::storage::writer_detail {

namespace {

// One stream being written. Loans (next) append at the end; patch_at writes
// over bytes already written.
class writing_stream final : public output_stream {
 public:
  writing_stream(std::shared_ptr<writer_core> core, entry_id id)
      : core_(std::move(core)), id_(id) {}
  ~writing_stream() override {
    if (core_->released()) return;
    commit_tail();
    core_->finish(id_);
  }

  bool next(std::uint8_t*& data, std::size_t& size) override {
    if (core_->released() || !commit_tail()) return false;
    stream_data& d = core_->entries[id_].data;
    if (d.big && d.size < d.sector_bytes()) {
      // After a flush the last sector is on the file, padded: the room there
      // is lent from a scratch copy and written in place when the loan ends.
      if (!core_->taking_writes()) return false;
      tail_at_ = d.size;
      tail_size_ = static_cast<std::size_t>(d.sector_bytes() - d.size);
      d.size += tail_size_;
      data = tail_;
      size = tail_size_;
      return true;
    }
    return core_->lend(d, data, size);
  }

  void back_up(std::size_t count) override {
    stream_data& d = core_->entries[id_].data;
    if (tail_size_ > 0) {
      tail_size_ -= count;
      d.size -= count;
      return;
    }
    core_->give_back(d, count);
  }

  std::uint64_t byte_count() const override { return core_->entries[id_].data.size; }

  status patch_at(std::int64_t offset, const void* bytes, std::size_t count) override {
    if (offset < 0) return stg_e_invalidfunction;
    if (core_->released() || !commit_tail()) return stg_e_writefault;
    if (count == 0) return s_ok;
    stream_data& d = core_->entries[id_].data;
    const auto at = static_cast<std::uint64_t>(offset);
    if (at > d.size || count > d.size - at) return stg_e_invalidfunction;  // not written yet
    if (!core_->overwrite(d, at, static_cast<const std::uint8_t*>(bytes), count)) {
      return stg_e_writefault;
    }
    return s_ok;
  }

  status flush() override {
    if (core_->released()) return core_->release_result;
    commit_tail();
    stream_data& d = core_->entries[id_].data;
    if (d.big) core_->flush_buffer(d);
    return core_->failure;
  }

 private:
  // Writes a loan of the padded last sector in place; if the file refuses
  // it, the stream ends where it did before the loan.
  bool commit_tail() {
    if (tail_size_ == 0) return true;
    stream_data& d = core_->entries[id_].data;
    const std::size_t n = tail_size_;
    tail_size_ = 0;
    if (core_->write_in_place(d, tail_at_, tail_, n)) return true;
    d.size = tail_at_;
    return false;
  }

  std::shared_ptr<writer_core> core_;
  entry_id id_;
  std::uint64_t tail_at_ = 0;
  std::size_t tail_size_ = 0;  // of a loan in the padded last sector
  std::uint8_t tail_[sector_size];
};

}  // namespace

std::unique_ptr<output_stream> make_writing_stream(std::shared_ptr<writer_core> core, entry_id id) {
  return std::make_unique<writing_stream>(std::move(core), id);
}

}  // namespace rcdrop::storage::writer_detail
