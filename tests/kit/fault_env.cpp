/*
 * Stands between the code under test and another file system and turns a chosen call into a
 * failure. The calls overridden here first go through take(), which traces and counts them, runs a
 * waiting action and decides whether the fault is due; if not, the wrapped env does the work.
 * Opened and created files are wrapped as well and report to the same env through a reference, so
 * the env must outlive them.
 */
#include "kit/fault_env.h"

#include <new>
#include <utility>

namespace rcdrop::test {

const char* name_of(fault_op op) {
  // Indexed by the enum's value, so the names must keep the order of fault_op.
  static const char* const names[] = {"examine",     "open",        "create",  "read",
                                      "write",       "commit",      "discard", "describe",
                                      "list_folder", "make_folders"};
  return names[static_cast<std::size_t>(op)];
}

const char* name_of(fault_kind kind) {
  static const char* const names[] = {"fail", "short", "thrown"};
  return names[static_cast<std::size_t>(kind)];
}

namespace {

class faulty_readable final : public files::readable_file {
 public:
  // index is the number open_readable gave the file, or list_file; its reads are counted under it.
  faulty_readable(fault_env& env, int index, std::unique_ptr<files::readable_file> base)
      : env_(env), index_(index), base_(std::move(base)) {}

  status read_at(std::uint64_t offset, void* buffer, std::size_t count,
                 std::size_t& delivered) override {
    fault_kind kind;
    if (!env_.take(fault_op::read, index_, kind)) {
      return base_->read_at(offset, buffer, count, delivered);
    }
    delivered = 0;
    if (kind == fault_kind::fail) return stg_e_readfault;
    // The base's own status is kept: a read of 4096 bytes asks for 2048 and can still report
    // success, so the caller has to notice the short count.
    return base_->read_at(offset, buffer, count / 2, delivered);
  }

  // Neither this call nor permissions() is counted, traced or faulted.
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
    // allowed is how many bytes may reach the base, and refused is the status for the rest. A
    // fault sets them first; the disk limit may then narrow them further.
    std::size_t allowed = count;
    status refused = s_ok;
    fault_kind kind;
    if (env_.take(fault_op::write, no_file, kind)) {
      if (kind == fault_kind::fail) return stg_e_writefault;
      allowed = count / 2;
      refused = stg_e_writefault;
    }
    const std::uint64_t limit = env_.disk_limit();
    // Tested first so that limit - offset cannot wrap. With a limit of 1000, 200 bytes at 900 are
    // cut to 100: the base gets those, and the caller gets stg_e_mediumfull.
    if (offset >= limit) {
      allowed = 0;
      refused = stg_e_mediumfull;
    } else if (allowed > limit - offset) {
      allowed = static_cast<std::size_t>(limit - offset);
      refused = stg_e_mediumfull;
    }
    if (allowed > 0) {
      const status s = base_->write_at(offset, buffer, allowed, written);
      if (failed(s)) return s;
    }
    // A write of no bytes succeeds even past the limit, as nothing is missing. If the base wrote
    // less than allowed without an error and nothing was refused, stg_e_writefault reports the
    // gap.
    return written < count ? (failed(refused) ? refused : stg_e_writefault) : s_ok;
  }

  // A faulted commit is one whose file could not be stored: the file is
  // discarded, as the platform's would be.
  status commit() override {
    fault_kind kind;
    if (env_.take(fault_op::commit, no_file, kind)) {
      // Goes to base_ directly, so this removal is not counted or traced as a discard.
      static_cast<void>(base_->discard());
      return stg_e_writefault;
    }
    return base_->commit();
  }

  // A faulted removal is done, but says the file is still there.
  status discard() override {
    fault_kind kind;
    // A fault of kind thrown leaves from here, before the base is asked to remove anything.
    const bool fault = env_.take(fault_op::discard, no_file, kind);
    const status s = base_->discard();
    return fault ? stg_e_accessdenied : s;
  }

 private:
  fault_env& env_;
  std::unique_ptr<files::writable_file> base_;
};

}  // namespace

fault_env::fault_env(files::file_env& base, std::string list_name)
    : forwarding_env(base), list_name_(std::move(list_name)) {}

// Counts are not reset, so nth includes the calls already made. fired_ stays set too: once a fault
// has fired in this env, a later inject has no effect.
void fault_env::inject(fault_op op, std::size_t nth, fault_kind kind, int file) {
  armed_ = true;
  op_ = op;
  nth_ = nth;
  kind_ = kind;
  file_ = file;
}

void fault_env::at_call(fault_op op, std::size_t nth, std::function<void()> action, bool after) {
  hook_ = {op, nth, after, std::move(action)};
}

bool fault_env::take(fault_op op, int file, fault_kind& kind) {
  // created_ is read before create_writable sets it, so the first creation's own entry has
  // after_create false.
  trace_.push_back({op, file, created_});
  const std::size_t n = calls_[static_cast<std::size_t>(op)]++;
  const std::size_t in_file = file_calls_[file][static_cast<std::size_t>(op)]++;
  if (hook_.action && !hook_.after && hook_.op == op && hook_.nth == n) {
    // Moved out and cleared before it runs, so an action whose own calls come back through this
    // env does not start itself again, and it may set a new hook.
    const std::function<void()> action = std::move(hook_.action);
    hook_.action = nullptr;
    action();
  }
  if (!armed_ || fired_ || op != op_) return false;
  // With any_file the env-wide count decides, otherwise the file's own: nth 2 on file 1 is the
  // third such call on that file, however many other files had.
  if (file_ == any_file ? n != nth_ : file != file_ || in_file != nth_) return false;
  // Set before the throw, so that a retry of the same call goes through.
  fired_ = true;
  kind = kind_;
  if (kind == fault_kind::thrown) throw std::bad_alloc();
  return true;
}

void fault_env::after(fault_op op) {
  if (!hook_.action || !hook_.after || hook_.op != op) return;
  // take() has already counted this call, so the nth, from 0, is the one that left the count at
  // nth + 1. Callers come here after a success alone; if the nth call fails, the action does not
  // run.
  if (hook_.nth + 1 != calls_[static_cast<std::size_t>(op)]) return;
  const std::function<void()> action = std::move(hook_.action);
  hook_.action = nullptr;
  action();
}

status fault_env::describe(const std::string& path, files::path_facts& out) {
  // Cleared before take(), which may throw, so a faulted call leaves no old facts behind.
  out = files::path_facts();
  fault_kind kind;
  if (take(fault_op::describe, no_file, kind)) return stg_e_accessdenied;
  return target().describe(path, out);
}

status fault_env::list_folder(const std::string& path, std::vector<files::folder_entry>& out) {
  out.clear();
  fault_kind kind;
  if (take(fault_op::list_folder, no_file, kind)) return stg_e_accessdenied;
  return target().list_folder(path, out);
}

status fault_env::make_folders(const std::string& path) {
  fault_kind kind;
  if (take(fault_op::make_folders, no_file, kind)) return stg_e_accessdenied;
  return target().make_folders(path);
}

status fault_env::examine(const std::string& path) {
  fault_kind kind;
  if (take(fault_op::examine, no_file, kind)) return stg_e_accessdenied;
  return target().examine(path);
}

status fault_env::open_readable(const std::string& path,
                                std::unique_ptr<files::readable_file>& out) {
  out.reset();
  fault_kind kind;
  const bool is_list = path == list_name_;
  // The number the file will have if the open succeeds. opened_ rises after that, so a failed open
  // leaves its number to the next file, and the list file uses none up.
  const int index = is_list ? list_file : opened_;
  if (take(fault_op::open, index, kind)) return stg_e_accessdenied;
  std::unique_ptr<files::readable_file> file;
  const status s = target().open_readable(path, file);
  if (failed(s)) return s;
  if (!is_list) ++opened_;
  out = std::make_unique<faulty_readable>(*this, index, std::move(file));
  after(fault_op::open);
  return s_ok;
}

status fault_env::create_writable(const std::string& path, std::uint32_t permissions,
                                  std::unique_ptr<files::writable_file>& out) {
  out.reset();
  fault_kind kind;
  const bool fault = take(fault_op::create, no_file, kind);
  // Set even when the creation is refused, so later calls are traced as after_create; a thrown
  // fault skips it.
  created_ = true;
  if (fault) return stg_e_accessdenied;
  std::unique_ptr<files::writable_file> file;
  const status s = target().create_writable(path, permissions, file);
  if (failed(s)) return s;
  out = std::make_unique<faulty_writable>(*this, std::move(file));
  after(fault_op::create);
  return s_ok;
}

}  // namespace rcdrop::test
