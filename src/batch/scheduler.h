// rcdrop-batch's scheduler: many workbooks cleaned in one process, each as
// rcdrop would clean it, by a number of workers; reports in the order the
// workbooks were found.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "batch/options.h"
#include "files/file_env.h"

namespace rcdrop::batch {

// Lets another thread (a stop signal's, a test's) ask a running batch to
// stop: no workbook is started after it, those under way finish. A running
// scheduler listens, so that its waiting threads hear it at once.
class stop_control {
 public:
  using listener = void (*)(void* context);

  void request_stop() {
    stop_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ != nullptr) listener_(context_);
  }
  bool stop_requested() const { return stop_.load(); }

  // One listener at a time; null ends listening. After it returns, the
  // listener that it replaced is not running and will not be called again.
  void listen(listener l, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = l;
    context_ = context;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards the listener, held while it is called
  listener listener_ = nullptr;
  void* context_ = nullptr;
};

struct streams {
  std::FILE* out = nullptr;  // the reports
  std::FILE* err = nullptr;  // the list file's failure, the progress line, the summary
  std::FILE* in = nullptr;   // paths, for "-"
  bool progress = false;     // err is a terminal: a progress line is drawn there
};

// How far the workers may run ahead of the printing: past this many
// reports waiting to be printed, or this many bytes of them, a worker waits
// before it takes another workbook (a long workbook ahead of many short
// ones, a reader that takes the reports slowly), so that memory stays
// bounded by the workers, not by the batch. The report printed next is
// always under way already, so the batch never waits on itself. For tests,
// calls at chosen points.
struct scheduler_settings {
  std::size_t reports = 4096;
  std::uint64_t bytes = std::uint64_t{64} << 20;
  // Called, under the scheduler's lock, each time a worker starts to wait
  // for the printing, with the reports done and not yet printed and the
  // memory they hold.
  void (*held)(void* context, std::size_t reports, std::uint64_t bytes) = nullptr;
  // Called as each workbook's report is made, by its number in the order
  // found; may throw, as an allocation that fails there would.
  void (*making_report)(void* context, std::size_t index) = nullptr;
  void* context = nullptr;
};

// The whole batch. 0 when every workbook found was cleaned, 1 when any was
// not (or its report could not be made), 2 when the list file cannot be
// read (then nothing is started).
int clean_all(const options& asked, files::file_env& env, const streams& to, stop_control& control,
              const scheduler_settings& settings = scheduler_settings());

}  // namespace rcdrop::batch
