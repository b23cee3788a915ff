// The reading stream: windows of a stream's bytes, lent out.

#include "storage/reader.h"

namespace rcdrop::storage::reader_detail {

namespace {

// Where a Seek lands, from the start or from current: never before the
// start, and never past what a signed 64-bit offset holds. Negative status
// otherwise, target unchanged.
status seek_target(std::uint64_t current, std::int64_t offset, seek_origin origin,
                   std::uint64_t& target) {
  std::int64_t base;
  if (origin == stream_seek_set) {
    base = 0;
  } else if (origin == stream_seek_cur) {
    base = static_cast<std::int64_t>(current);
  } else {
    return stg_e_invalidfunction;
  }
  if (offset > 0 && base > INT64_MAX - offset) return stg_e_invalidfunction;
  const std::int64_t landed = base + offset;
  if (landed < 0) return stg_e_invalidfunction;
  target = static_cast<std::uint64_t>(landed);
  return s_ok;
}

// One stream of the document, lent out in windows of up to read_window bytes:
// each window is filled with as few reads as the stream's sectors allow, one
// per run of sectors that follow each other in the file.
class reader_stream final : public input_stream {
 public:
  reader_stream(std::shared_ptr<document_reader> reader, std::uint64_t size, bool mini,
                sector_chain units)
      : reader_(std::move(reader)), size_(size), mini_(mini),
        unit_(mini ? cfb::mini_sector_size : reader_->sector_size()), units_(std::move(units)) {}

  bool next(const std::uint8_t*& data, std::size_t& size) override {
    if (cur_ == end_ && !fill_window(position())) return false;
    data = cur_;
    size = static_cast<std::size_t>(end_ - cur_);
    cur_ = end_;
    return true;
  }

  void back_up(std::size_t count) override { cur_ -= count; }

  status skip(std::uint64_t count) override {
    // Over a deleted record's data: within the window only the pointer moves.
    if (count <= static_cast<std::uint64_t>(end_ - cur_)) {
      cur_ += count;
      return s_ok;
    }
    if (count > static_cast<std::uint64_t>(INT64_MAX)) return stg_e_invalidfunction;
    return seek(static_cast<std::int64_t>(count), stream_seek_cur);
  }

  std::uint64_t byte_count() const override { return position(); }

  status read_status() const override { return read_status_; }

  status seek(std::int64_t offset, seek_origin origin) override {
    std::uint64_t target = 0;
    const status s = seek_target(position(), offset, origin, target);
    if (failed(s)) return s;
    set_position(target);
    return s_ok;
  }

 private:
  std::uint64_t position() const {
    return cur_ ? window_start_ + static_cast<std::uint64_t>(cur_ - window_.get()) : pos_;
  }

  // Points the loans at pos when pos lies in the window; otherwise the next
  // loan fills the window there.
  void set_position(std::uint64_t pos) {
    pos_ = pos;
    if (pos >= window_start_ && pos < window_start_ + window_size_) {
      cur_ = window_.get() + (pos - window_start_);
      end_ = window_.get() + window_size_;
    } else {
      cur_ = nullptr;
      end_ = nullptr;
    }
  }

  std::uint64_t unit_offset(std::size_t i) const {
    return reader_->unit_offset(mini_, units_.at(i));
  }

  // Reads from stream position pos (a unit boundary) as many bytes, up to
  // want, as lie in units that follow each other in the file. Returns the
  // count delivered; `whole` tells that it is all the run held, so that the
  // next run may follow.
  std::size_t read_run(std::uint64_t pos, std::uint64_t want, std::uint8_t* out, bool& whole) {
    whole = false;
    std::size_t first = static_cast<std::size_t>(pos / unit_);
    std::uint64_t offset = unit_offset(first);
    std::uint64_t k = 1;
    if (!mini_) {
      units_.at(first, k);  // the run of adjacent sectors from there on
    } else {
      while (first + k < units_.size() && k * unit_ < want &&
             unit_offset(first + k) == offset + k * unit_) {
        ++k;
      }
    }
    std::size_t bytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(want, static_cast<std::uint64_t>(k) * unit_));
    std::size_t got = 0;
    if (failed(reader_->read(offset, out, bytes, got))) return 0;
    whole = got == bytes;
    return got;
  }

  // Fills the window from the unit that holds pos. False at the end of the
  // stream, and where the bytes at pos cannot be read: the stream is then
  // damaged, which read_status keeps.
  bool fill_window(std::uint64_t pos) {
    set_position(pos);
    if (pos >= size_) return false;
    if (!window_) {
      capacity_ = static_cast<std::size_t>(std::min<std::uint64_t>(read_window, size_));
      capacity_ += unit_;  // a window starts at a unit boundary, up to a unit before pos
      window_.reset(new std::uint8_t[capacity_]);
    }
    const std::uint64_t start = pos - pos % unit_;
    const std::uint64_t want = std::min<std::uint64_t>(capacity_, size_ - start);
    std::size_t filled = 0;
    bool whole = true;
    while (whole && filled < want) {
      filled += read_run(start + filled, want - filled, window_.get() + filled, whole);
    }
    window_start_ = start;
    window_size_ = filled;
    set_position(pos);
    if (cur_ == nullptr) {
      if (!failed(read_status_)) read_status_ = stg_e_readfault;
      return false;
    }
    return true;
  }

  std::shared_ptr<document_reader> reader_;
  std::uint64_t size_;
  bool mini_;
  std::uint32_t unit_;
  sector_chain units_;
  // The position is cur_ in the window while cur_ is set, else pos_.
  std::uint64_t pos_ = 0;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::unique_ptr<std::uint8_t[]> window_;  // taken when first needed
  std::size_t capacity_ = 0;
  std::uint64_t window_start_ = 0;
  std::size_t window_size_ = 0;
  status read_status_ = s_ok;
};

}  // namespace

std::unique_ptr<input_stream> make_reader_stream(std::shared_ptr<document_reader> reader,
                                                 std::uint64_t size, bool mini,
                                                 sector_chain units) {
  return std::make_unique<reader_stream>(std::move(reader), size, mini, std::move(units));
}

}  // namespace rcdrop::storage::reader_detail
