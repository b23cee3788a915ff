// A file system that fails on demand: wraps another file_env and makes the Nth
// call of one kind fail or come up short, or refuses every byte written beyond
// a size, as a full disk does. It also counts the calls of each kind, so that a
// test can first watch a whole run and then fault each of its steps in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "kit/status_text.h"

namespace rcdrop::test {

enum class fault_op : std::uint8_t { examine, open, create, read, write, commit };
constexpr std::size_t fault_op_count = 6;

enum class fault_kind : std::uint8_t {
  fail,         // a negative status, nothing delivered or written
  short_count,  // half the bytes: a read as at an end of file, a write refused past half
};

// The list file's calls carry this instead of a file number.
constexpr int list_file = -2;
constexpr const char* target_list_name = "rcdrop.ini";

const char* name_of(fault_op op);
const char* name_of(fault_kind kind);

class fault_env final : public files::file_env {
 public:
  explicit fault_env(files::file_env& base);

  // Faults the nth call of op (counted from 0, over the env's whole life).
  void inject(fault_op op, std::size_t nth, fault_kind kind);
  // Every byte a created file would hold at or past `bytes` is refused.
  void set_disk_limit(std::uint64_t bytes) { disk_limit_ = bytes; }

  std::size_t calls(fault_op op) const { return calls_[static_cast<std::size_t>(op)]; }
  bool fired() const { return fired_; }
  // Every call in order: which kind, on which readable file (counted from 0
  // in the order of opening; list_file for the list file; -1 for others), and whether the output
  // file had been created yet. This places each step of a run in its phase.
  struct call {
    fault_op op;
    int file;
    bool after_create;
  };
  const std::vector<call>& trace() const { return trace_; }

  status examine(const std::string& path) override;
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override;
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override;

  // Used by the wrapped files: counts the call, and says whether to fault it.
  bool take(fault_op op, int file, fault_kind& kind);
  std::uint64_t disk_limit() const { return disk_limit_; }

 private:
  files::file_env& base_;
  std::array<std::size_t, fault_op_count> calls_{};
  bool armed_ = false;
  fault_op op_ = fault_op::read;
  std::size_t nth_ = 0;
  fault_kind kind_ = fault_kind::fail;
  bool fired_ = false;
  bool created_ = false;
  int opened_ = 0;
  std::vector<call> trace_;
  std::uint64_t disk_limit_ = ~static_cast<std::uint64_t>(0);
};

}  // namespace rcdrop::test
