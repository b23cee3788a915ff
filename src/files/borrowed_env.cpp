#include "files/borrowed_env.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace rcdrop::files {

class borrowed_env::reader final : public readable_file {
 public:
  reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    delivered = 0;
    if (offset >= size_) return s_ok;
    delivered = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    std::memcpy(buffer, data_ + offset, delivered);
    return s_ok;
  }
  status size(std::uint64_t& out) override {
    out = size_;
    return s_ok;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

class borrowed_env::writer final : public writable_file {
 public:
  explicit writer(borrowed_env& env) : env_(env), lent_(env.lent_) {}
  ~writer() override { env_.writing_ = false; }

  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    written = 0;
    if (done_) return stg_e_reverted;
    if (offset > env_.output_limit_ || count > env_.output_limit_ - offset) return no_memory();
    const auto at = static_cast<std::size_t>(offset);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    try {
      if (lent_ != nullptr && at + count > env_.lent_capacity_) move_to_own(at + count);
      if (lent_ != nullptr) {
        write_lent(at, bytes, count);
      } else {
        write_own(at, bytes, count);
      }
    } catch (const std::bad_alloc&) {
      return no_memory();
    }
    written = count;
    return s_ok;
  }

  status commit() override {
    if (done_) return stg_e_reverted;
    done_ = true;
    env_.in_lent_ = lent_ != nullptr;
    env_.lent_size_ = lent_ != nullptr ? size_ : 0;
    env_.output_ = std::move(data_);
    env_.committed_ = true;
    return s_ok;
  }

  status discard() override {
    if (done_) return s_ok;
    done_ = true;
    data_ = contents();
    return s_ok;
  }

 private:
  // A gap before a write reads as zeros: the lent bytes may hold anything.
  void write_lent(std::size_t at, const std::uint8_t* bytes, std::size_t count) {
    if (at > size_) std::memset(lent_ + size_, 0, at - size_);
    if (count > 0) std::memcpy(lent_ + at, bytes, count);
    size_ = std::max(size_, at + count);
  }

  void write_own(std::size_t at, const std::uint8_t* bytes, std::size_t count) {
    // The output is about the input's size: room for that at once, so that
    // the usual document is written into its buffer without a move.
    if (data_.capacity() == 0) data_.reserve(std::min(env_.size_, env_.output_limit_));
    if (at == data_.size()) {
      data_.insert(data_.end(), bytes, bytes + count);  // appended: each byte written once
    } else {
      if (data_.size() < at + count) data_.resize(at + count, 0);
      if (count > 0) std::memcpy(data_.data() + at, bytes, count);
    }
  }

  // The output outgrew the lent buffer: what it holds moves to memory of
  // the output's own, with room for twice as much.
  void move_to_own(std::size_t need) {
    contents own;
    own.reserve(std::min(std::max(need, 2 * size_), env_.output_limit_));
    own.assign(lent_, lent_ + size_);
    data_ = std::move(own);
    lent_ = nullptr;
  }

  status no_memory() {
    env_.out_of_memory_ = true;
    return stg_e_insufficientmemory;
  }

  borrowed_env& env_;
  std::uint8_t* lent_;    // null once the output has its own memory
  std::size_t size_ = 0;  // bytes of the lent buffer the output holds
  contents data_;
  bool done_ = false;
};

borrowed_env::borrowed_env(const void* data, std::size_t size, std::size_t output_limit)
    : data_(static_cast<const std::uint8_t*>(data)), size_(data == nullptr ? 0 : size),
      output_limit_(output_limit) {}

status borrowed_env::describe(const std::string& path, path_facts& out) {
  out = path_facts();
  if (path == input_name) {
    out.kind = path_kind::file;
    out.identity.file = 1;
    out.size = size_;
  }
  return s_ok;
}

status borrowed_env::list_folder(const std::string& /*path*/, std::vector<folder_entry>& out) {
  out.clear();
  return stg_e_invalidfunction;
}

status borrowed_env::make_folders(const std::string& /*path*/) { return stg_e_invalidfunction; }

status borrowed_env::examine(const std::string& path) {
  return path == input_name ? s_ok : stg_e_filenotfound;
}

status borrowed_env::open_readable(const std::string& path, std::unique_ptr<readable_file>& out) {
  out.reset();
  if (path != input_name) return stg_e_filenotfound;
  out = std::make_unique<reader>(data_, size_);
  return s_ok;
}

status borrowed_env::create_writable(const std::string& path, std::uint32_t /*permissions*/,
                                     std::unique_ptr<writable_file>& out) {
  out.reset();
  if (path == input_name) return stg_e_sharerequired_violation;
  if (path != output_name) return stg_e_accessdenied;
  if (writing_ || committed_) return stg_e_filealreadyexists;
  out = std::make_unique<writer>(*this);
  writing_ = true;
  return s_ok;
}

borrowed_env::contents borrowed_env::take_output() {
  committed_ = false;
  return std::move(output_);
}

}  // namespace rcdrop::files
