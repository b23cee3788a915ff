// rcdrop-batch's scheduler: many workbooks cleaned in one process, each as
// rcdrop would clean it, by a number of workers; reports in the order the
// workbooks were found.
#pragma once

#include <atomic>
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

// The whole batch. 0 when every workbook found was cleaned, 1 when any was
// not, 2 when the list file cannot be read (then nothing is started).
int clean_all(const options& asked, files::file_env& env, const streams& to, stop_control& control);

}  // namespace rcdrop::batch
