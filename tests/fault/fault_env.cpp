/*
 * Passes file calls on to a base env and makes one chosen call fail or fall short. Examine, open,
 * create, read, write and commit first go through take(), which logs and counts them and says
 * whether this is the call to fault; size, permissions and discard pass straight through. Writes
 * are also held to a disk limit, whether or not a fault is armed. Opened and created files are
 * wrapped and keep a reference to the env, so it must outlive them.
 */
#include "fault_env.h"

#include <algorithm>

namespace rcdrop::test {

// The operation's value is the index, unchecked, so the names must stay in the order of fault_op's
// values.
const char* name_of(fault_op op) {
  static const char* const names[] = {"examine", "open", "create", "read", "write", "commit"};
  return names[static_cast<std::size_t>(op)];
}

const char* name_of(fault_kind kind) { return kind == fault_kind::fail ? "fail" : "short"; }

namespace {

class faulty_readable final : public files::readable_file {
 public:
  faulty_readable(fault_env& env, int index, std::unique_ptr<files::readable_file> base)
      : env_(env), index_(index), base_(std::move(base)) {}

  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    fault_kind kind;
    if (!env_.take(fault_op::read, index_, kind))
      return base_->read_at(offset, buffer, count, delivered);
    delivered = 0;
    if (kind == fault_kind::fail) return stg_e_readfault;
    // A short read returns the base's own status, so the shortage shows only in delivered: a
    // request for 512 bytes gets at most 256.
    return base_->read_at(offset, buffer, count / 2, delivered);
  }

  status size(std::uint64_t& out) override { return base_->size(out); }
  std::uint32_t permissions() override { return base_->permissions(); }

 private:
  fault_env& env_;
  int index_;
  std::unique_ptr<files::readable_file> base_;
};

class faulty_writable final : public files::writable_file {
 public:
  faulty_writable(fault_env& env, std::unique_ptr<files::writable_file> base)
      : env_(env), base_(std::move(base)) {}

  status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                  std::size_t& written) override {
    written = 0;
    std::size_t allowed = count;
    status refused = s_ok;
    fault_kind kind;
    if (env_.take(fault_op::write, -1, kind)) {
      if (kind == fault_kind::fail) return stg_e_writefault;
      allowed = count / 2;
      refused = stg_e_writefault;
    }
    // The limit is applied after a short write has halved the count, and its status replaces the
    // fault's if it cuts further. With a limit of 1000, 512 bytes at offset 800 become 200 and the
    // medium is full. Subtracting cannot wrap here, because offset is already known to be below
    // limit.
    const std::uint64_t limit = env_.disk_limit();
    if (offset >= limit) {
      allowed = 0;
      refused = stg_e_mediumfull;
    } else if (allowed > limit - offset) {
      allowed = static_cast<std::size_t>(limit - offset);
      refused = stg_e_mediumfull;
    }
    if (allowed > 0) {
      status s = base_->write_at(offset, buffer, allowed, written);
      if (failed(s)) return s;
    }
    // A refusal counts only if bytes are missing, so an empty write past the limit still succeeds.
    // A base that writes too little without failing is reported as a write fault.
    return written < count ? (failed(refused) ? refused : stg_e_writefault) : s_ok;
  }

  // A faulted commit is one whose file could not be stored: the file is
  // discarded, as the platform's would be.
  status commit() override {
    fault_kind kind;
    if (env_.take(fault_op::commit, -1, kind)) {
      static_cast<void>(base_->discard());
      return stg_e_writefault;
    }
    return base_->commit();
  }
  status discard() override { return base_->discard(); }

 private:
  fault_env& env_;
  std::unique_ptr<files::writable_file> base_;
};

}  // namespace

fault_env::fault_env(files::file_env& base) : base_(base) {}

// nth counts from 0 over the calls of op, those made before arming included: 2 means the third.
// Arming again before the fault fires replaces it.
void fault_env::inject(fault_op op, std::size_t nth, fault_kind kind) {
  armed_ = true;
  op_ = op;
  nth_ = nth;
  kind_ = kind;
}

// Counting goes on when nothing is armed and after the fault has fired, so a run without faults
// tells how many calls there are to try. kind is set only when the result is true.
bool fault_env::take(fault_op op, int file, fault_kind& kind) {
  trace_.push_back({op, file, created_});
  std::size_t n = calls_[static_cast<std::size_t>(op)]++;
  if (!armed_ || fired_ || op != op_ || n != nth_) return false;
  fired_ = true;
  kind = kind_;
  return true;
}

status fault_env::examine(const std::string& path) {
  fault_kind kind;
  if (take(fault_op::examine, -1, kind)) return stg_e_accessdenied;
  return base_.examine(path);
}

status fault_env::open_readable(const std::string& path,
                                std::unique_ptr<files::readable_file>& out) {
  out.reset();
  fault_kind kind;
  const bool is_list = path == target_list_name;
  // The list has a fixed index of its own, so reading it does not shift the numbers of the other
  // files. Those advance only on a successful open; after a failed one the next file gets the same
  // number.
  const int index = is_list ? list_file : opened_;
  if (take(fault_op::open, index, kind)) return stg_e_accessdenied;
  std::unique_ptr<files::readable_file> file;
  status s = base_.open_readable(path, file);
  if (failed(s)) return s;
  if (!is_list) ++opened_;
  out = std::make_unique<faulty_readable>(*this, index, std::move(file));
  return s_ok;
}

status fault_env::create_writable(const std::string& path, std::uint32_t permissions,
                                  std::unique_ptr<files::writable_file>& out) {
  out.reset();
  fault_kind kind;
  // Taken before created_ is set, so the trace shows the first create itself as coming before any
  // creation. The flag is set even if the create then fails.
  bool fault = take(fault_op::create, -1, kind);
  created_ = true;
  if (fault) return stg_e_accessdenied;
  std::unique_ptr<files::writable_file> file;
  status s = base_.create_writable(path, permissions, file);
  if (failed(s)) return s;
  out = std::make_unique<faulty_writable>(*this, std::move(file));
  return s_ok;
}

}  // namespace rcdrop::test
