// The tests' one fault-injecting file system. It wraps any other (the
// platform's, or the in-memory one) and makes the nth call of one kind on a
// chosen file fail, come up short or throw, the folder calls too, so that it
// carries a whole batch (of one job: it takes no lock); refuses every byte
// written at or past a size, as a full disk does; runs an action at a chosen
// call, for tests that act while a run is held at a known step; and keeps a
// trace of every call, so that a test can watch a whole run first and then
// fault each of its steps in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "files/memory_env.h"
#include "kit/status_text.h"
#include "run/target_list.h"

namespace rcdrop::test {

enum class fault_op : std::uint8_t {
  examine,
  open,
  create,
  read,
  write,
  commit,
  discard,
  describe,
  list_folder,
  make_folders,
};
constexpr std::size_t fault_op_count = 10;

enum class fault_kind : std::uint8_t {
  fail,         // a negative status, nothing delivered or written
  short_count,  // half the bytes: a read as at an end of file, a write refused past half;
                // for a call that moves no bytes, as fail
  thrown,       // std::bad_alloc thrown, as from a failed allocation
};

// Which file a call is on. The files opened for reading are numbered from 0
// in the order opened (examining the input opens it once, opening it as a
// document a second time); the list file, created files and calls on no file
// have numbers of their own.
constexpr int list_file = -2;
constexpr int no_file = -1;  // examine, create, the folder calls, and the created files' calls
constexpr int any_file = -3;

const char* name_of(fault_op op);
const char* name_of(fault_kind kind);

// Calls it does not override (stop requests) go to the wrapped env as they are.
class fault_env : public files::forwarding_env {
 public:
  // list_name: the path that is the list file.
  explicit fault_env(files::file_env& base, std::string list_name = run::target_list_name);

  // Faults the nth call of op on file (counted from 0, over the env's whole
  // life); with any_file, the nth call of op on any file. One fault at a time.
  void inject(fault_op op, std::size_t nth, fault_kind kind, int file = any_file);
  // Every byte a created file would hold at or past `bytes` is refused.
  void set_disk_limit(std::uint64_t bytes) { disk_limit_ = bytes; }
  // Runs action once, at the nth call of op (on any file): before the call,
  // or after it when asked (a creation that has been made, say).
  void at_call(fault_op op, std::size_t nth, std::function<void()> action, bool after = false);

  std::size_t calls(fault_op op) const { return calls_[static_cast<std::size_t>(op)]; }
  bool fired() const { return fired_; }
  // Every call in order: which kind, on which file, and whether a file had
  // been created by then. This places each step of a run in its phase.
  struct call {
    fault_op op;
    int file;
    bool after_create;
  };
  const std::vector<call>& trace() const { return trace_; }

  status describe(const std::string& path, files::path_facts& out) override;
  status list_folder(const std::string& path, std::vector<files::folder_entry>& out) override;
  status make_folders(const std::string& path) override;
  status examine(const std::string& path) override;
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override;
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override;
  // A folder known by its path, whose files come through the calls above,
  // so that their faults still apply: a held folder of the wrapped env would
  // open and make files past them.
  status hold_folder(const std::string& path, std::unique_ptr<files::held_folder>& out) override {
    return file_env::hold_folder(path, out);
  }

  // For the wrapped files: notes the call and says whether to fault it (it
  // throws for a fault of kind thrown). The second form runs an action that
  // was asked for after the call.
  bool take(fault_op op, int file, fault_kind& kind);
  void after(fault_op op);
  std::uint64_t disk_limit() const { return disk_limit_; }

 private:
  std::string list_name_;
  std::array<std::size_t, fault_op_count> calls_{};
  std::map<int, std::array<std::size_t, fault_op_count>> file_calls_;
  bool armed_ = false;
  fault_op op_ = fault_op::read;
  std::size_t nth_ = 0;
  int file_ = any_file;
  fault_kind kind_ = fault_kind::fail;
  bool fired_ = false;
  struct hook {
    fault_op op;
    std::size_t nth;
    bool after;
    std::function<void()> action;
  };
  hook hook_{};
  bool created_ = false;
  int opened_ = 0;
  std::vector<call> trace_;
  std::uint64_t disk_limit_ = ~static_cast<std::uint64_t>(0);
};

namespace fault_env_detail {
struct memory_holder {
  files::memory_env memory;
};
}  // namespace fault_env_detail

// The in-memory file system under the faults, for the layers' tests: memory
// holds the files.
class memory_fault_env : private fault_env_detail::memory_holder, public fault_env {
 public:
  memory_fault_env() : fault_env(memory) {}
  using fault_env_detail::memory_holder::memory;
};

}  // namespace rcdrop::test
