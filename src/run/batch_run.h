// rcdrop-batch: many workbooks cleaned in one process, each as rcdrop would
// clean it, by a number of workers; reports in the order the workbooks were
// found.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "files/file_env.h"
#include "run/batch_find.h"
#include "run/batch_json.h"

namespace rcdrop::run {

struct batch_options {
  std::vector<std::string> paths;
  std::string list_file;  // read when not delete_all
  bool delete_all = false;
  std::string out_dir;  // empty: each output beside its input
  unsigned jobs = 1;
  bool json = false;
  bool nul_separated = false;  // paths on standard input end in NUL
  // The platform's rules.
  path_style style = native_path_style();
  text_form form = native_text_form();
  wildcard_expander expand = nullptr;
};

// Lets another thread (a stop signal's, a test's) ask a running batch to
// stop: no workbook is started after it, those under way finish.
class batch_control {
 public:
  void request_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  bool stop_requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

 private:
  friend class batch_scheduler;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
};

struct batch_streams {
  std::FILE* out = nullptr;  // the reports
  std::FILE* err = nullptr;  // the list file's failure, the progress line, the summary
  std::FILE* in = nullptr;   // paths, for "-"
  bool progress = false;     // err is a terminal: a progress line is drawn there
};

// The whole batch. 0 when every workbook found was cleaned, 1 when any was
// not, 2 when the list file cannot be read (then nothing is started).
int run_batch(const batch_options& options, files::file_env& env, const batch_streams& streams,
              batch_control& control);

}  // namespace rcdrop::run
