// The writing stream: loans at the end, patches over what they held.

#include "storage/writer_stream.h"

namespace rcdrop::storage::writer_detail {

namespace {

// One stream being written. Loans (next) append at the end; patch_at writes
// over bytes already written. After a flush the last sector is on the file,
// padded: the room there is lent from a copy of its own and written in place
// when the loan ends.
class writer_stream final : public output_stream {
 public:
  writer_stream(std::shared_ptr<document_writer> writer, entry_id id)
      : writer_(std::move(writer)), id_(id) {}
  ~writer_stream() override {
    if (writer_->closed()) return;
    try {
      end_padded_loan();  // what is lost shows in the document's failure
      writer_->finish(id_);
    } catch (...) {
      // A destructor throws nothing; the document's failure says it.
    }
  }

  bool next(std::uint8_t*& data, std::size_t& size) override {
    if (writer_->closed() || !end_padded_loan()) return false;
    const std::size_t room = writer_->padded_room(id_);
    if (room == 0) return writer_->lend(id_, data, size);
    if (!writer_->taking_writes()) return false;
    padded_at_ = writer_->stream_size(id_);
    padded_size_ = room;
    writer_->lend_padded(id_, room);
    data = padded_;
    size = room;
    return true;
  }

  void back_up(std::size_t count) override {
    if (writer_->closed()) return;
    if (padded_size_ > 0) {
      padded_size_ -= count;
      writer_->give_back_padded(id_, count);
      return;
    }
    writer_->give_back(id_, count);
  }

  std::uint64_t byte_count() const override {
    return writer_->closed() ? 0 : writer_->stream_size(id_);
  }

  status patch_at(std::int64_t offset, const void* bytes, std::size_t count) override {
    if (offset < 0) return stg_e_invalidfunction;
    if (writer_->closed() || !end_padded_loan()) return stg_e_writefault;
    return writer_->patch(id_, static_cast<std::uint64_t>(offset),
                          static_cast<const std::uint8_t*>(bytes), count);
  }

  status flush() override {
    if (writer_->closed()) return writer_->commit_result();
    end_padded_loan();  // a failure stays in the document's
    return writer_->flush(id_);
  }

 private:
  // Writes a loan of the padded last sector in place; if the file refuses
  // it, the stream ends where it did before the loan.
  bool end_padded_loan() {
    if (padded_size_ == 0) return true;
    const std::size_t n = padded_size_;
    padded_size_ = 0;
    return writer_->end_padded_loan(id_, padded_at_, padded_, n);
  }

  std::shared_ptr<document_writer> writer_;
  entry_id id_;
  std::uint64_t padded_at_ = 0;
  std::size_t padded_size_ = 0;  // of a loan in the padded last sector
  std::uint8_t padded_[sector_size];
};

}  // namespace

std::unique_ptr<output_stream> make_writer_stream(std::shared_ptr<document_writer> writer,
                                                  entry_id id) {
  return std::make_unique<writer_stream>(std::move(writer), id);
}

}  // namespace rcdrop::storage::writer_detail
