/*
 * Hands out sector numbers in rising order, writes bytes at their offsets and keeps count of
 * refusals. Every failed write or allocation goes through fail, which raises the count and moves
 * the state forward. close compares that count with one its caller took earlier, so only failures
 * after that point, or an unfinishable state, stop the commit.
 */
#include "storage/writer_sector_file.h"

#include <algorithm>

namespace rcdrop::storage::writer_detail {

void sector_file::fail(status s) {
  ++failures_;
  advance(document_state::refused);
  // A short write can come with a status that is not a failure; it is then recorded as a write
  // fault.
  if (!failed(failure_)) failure_ = failed(s) ? s : stg_e_writefault;
}

bool sector_file::write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  std::size_t written = 0;
  const status s = file_->write_at(offset, bytes, count, written);
  bytes_written_ += written;
  if (written > 0 && offset + written > file_size_) file_size_ = offset + written;
  if (failed(s) || written != count) {
    fail(s);
    return false;
  }
  return true;
}

bool sector_file::write_over(const sector_chain& sectors, std::uint64_t pos,
                             const std::uint8_t* bytes, std::uint64_t n) {
  while (n > 0) {
    std::uint64_t adjacent = 0;
    const std::uint32_t id = sectors.at(pos / sector_size, adjacent);
    const std::uint64_t off = pos % sector_size;
    // Stops at the end of the adjacent run: pos 700 with 3 adjacent sectors gives off 188 and at
    // most 1348 bytes.
    const std::uint64_t len = std::min<std::uint64_t>(n, adjacent * sector_size - off);
    if (!write(sector_offset(id) + off, bytes, static_cast<std::size_t>(len))) return false;
    pos += len;
    bytes += len;
    n -= len;
  }
  return true;
}

bool sector_file::allocate(sector_chain& chain, std::uint64_t count) {
  // count is 64 bits wide, so the sum cannot wrap before it is compared.
  if (sectors_used_ + count > sector_id_limit) {
    fail(stg_e_mediumfull);
    return false;
  }
  chain.append(sectors_used_, count);
  sectors_used_ += static_cast<std::uint32_t>(count);
  return true;
}

void sector_file::close(std::uint64_t failures_before) {
  if (file_) {
    if (failures_ == failures_before && state_ != document_state::unfinishable) {
      status put = e_fail;
      try {
        put = file_->commit();
      } catch (...) {
        put = e_fail;
      }
      if (failed(put)) fail(put);
    } else {
      // A file left behind is a failure too, though never the first.
      const status gone = file_->discard();
      if (failed(gone)) fail(gone);
    }
    file_.reset();
  }
  state_ = document_state::closed;
}

status sector_file::remove() {
  status gone = s_ok;
  if (file_) {
    gone = file_->discard();
    file_.reset();
  }
  state_ = document_state::closed;
  return gone;
}

}  // namespace rcdrop::storage::writer_detail
