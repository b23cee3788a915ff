#include "storage/writer_sector_file.h"

#include <algorithm>
#include <cstring>

namespace rcdrop::storage::writer_detail {

void sector_file::fail(status s) {
  ++failures_;
  advance(document_state::refused);
  // A short write can come with a status that is not a failure; it is then recorded as a write
  // fault.
  if (!failed(failure_)) failure_ = failed(s) ? s : stg_e_writefault;
}

bool sector_file::write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  if (gathering_) {
    if (offset <= gather_limit && count <= gather_limit - offset) {
      const std::size_t end = static_cast<std::size_t>(offset) + count;
      try {
        if (gathered_.size() < end) gathered_.resize(end);
      } catch (...) {
        // No room to gather: the bytes so far, and these, go to the file now.
        send_gathered();
        return write_through(offset, bytes, count);
      }
      if (count > 0) std::memcpy(gathered_.data() + offset, bytes, count);
      gathered_count_ += count;
      bytes_written_ += count;
      if (end > file_size_) file_size_ = end;
      return true;
    }
    send_gathered();
  }
  return write_through(offset, bytes, count);
}

void sector_file::send_gathered() {
  gathering_ = false;
  std::vector<std::uint8_t> gathered;
  gathered.swap(gathered_);
  if (gathered.empty()) return;
  std::size_t written = 0;
  status s = e_fail;
  try {
    s = file_->write_at(0, gathered.data(), gathered.size(), written);
  } catch (...) {
    // The bytes are gone with the gathering: no later commit may name them.
    mark_unfinishable();
    fail(e_fail);
    throw;
  }
  if (failed(s) || written != gathered.size()) {
    // Only what the file took counts, and the file holds nothing else yet.
    bytes_written_ -= gathered_count_ - std::min<std::uint64_t>(written, gathered_count_);
    file_size_ = written;
    mark_unfinishable();
    fail(s);
  }
}

bool sector_file::write_through(std::uint64_t offset, const std::uint8_t* bytes,
                                std::size_t count) {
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
    if (gathering_) send_gathered();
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
