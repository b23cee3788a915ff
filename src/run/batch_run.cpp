/*
 * Cleans many workbooks in parallel and prints their reports in the order they were found. The
 * calling thread finds the workbooks and fixes the job list, then starts workers that claim
 * indices in rising order, clean without holding the lock and store each result in the slot of the
 * same index. Meanwhile the calling thread walks the slots from the first, waiting for each one
 * before it prints. Claims, results and the stop flag share the mutex and condition variable of
 * the batch_control, and the job list, targets and input identities are read without it because
 * they no longer change once workers run.
 */
#include "run/batch_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>

#include "run/batch_text.h"
#include "run/clean_workbook.h"
#include "run/messages.h"
#include "run/target_list.h"
#include "type_table.h"

namespace rcdrop::run {

namespace {

// Reports finished but not yet printed: past this many, workers wait for an
// earlier one (a long workbook ahead of many short ones), so that memory
// stays bounded by the workers, not by the batch.
constexpr std::size_t max_waiting_reports = 4096;

// With --out-dir, the folders of an output are made just before it is.
class folder_making_env final : public files::file_env {
 public:
  folder_making_env(files::file_env& base, path_style style) : base_(base), style_(style) {}

  status examine(const std::string& path) override { return base_.examine(path); }
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override {
    return base_.open_readable(path, out);
  }
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    out.reset();
    // For "out/sub/b.xls" this asks for "out/sub". A bare name has no folder to make, and a
    // separator at position 0 is the root, so both skip the step.
    std::size_t end = path.find_last_of(style_ == path_style::windows ? "\\/" : "/");
    if (end != std::string::npos && end > 0) {
      const status s = base_.make_folders(path.substr(0, end));
      if (failed(s)) return s;
    }
    return base_.create_writable(path, permissions, out);
  }

 private:
  files::file_env& base_;
  path_style style_;
};

// Filled by find() before a worker exists and only read afterwards.
struct job {
  found_workbook found;
  std::string output;
  bool output_taken = false;  // an earlier workbook of the batch is bound for it
};

// One slot for each job, at the same index. The printing thread takes a slot only once done is
// set.
struct finished {
  bool done = false;
  workbook_status status = workbook_status::stopped;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::string text;  // what is printed for it
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Outside the unnamed namespace because batch_control befriends rcdrop::run::batch_scheduler, and
// a class of that name inside it would be a different one.
class batch_scheduler {
 public:
  batch_scheduler(const batch_options& options, files::file_env& env, const batch_streams& streams,
                  batch_control& control)
      : options_(options), env_(env), folders_(env, options.style), streams_(streams),
        control_(control), start_(std::chrono::steady_clock::now()) {}

  int run() {
    if (!make_target_set(options_.delete_all, env_, options_.list_file.c_str(), targets_)) {
      std::fprintf(streams_.err, "rcdrop-batch: cannot read the list file: %s\n",
                   printable_text(options_.list_file).c_str());
      return 2;
    }
    find();
    start_workers();
    print_in_order();
    // Every report is printed by now, but a worker may still be on its way out, and destroying a
    // joinable std::thread would terminate the process.
    for (std::thread& t : workers_) t.join();
    erase_progress();
    std::fputs(summary_line(counts_, bytes_in_, bytes_out_, seconds_since(start_)).c_str(),
               streams_.err);
    // A full disk or a closed pipe: the reports are gone, and only this says so.
    const bool lost = std::ferror(streams_.out) != 0;
    if (lost) {
      std::fprintf(streams_.err,
                   "rcdrop-batch: standard output could not be written: reports were lost\n");
    }
    std::fflush(streams_.err);
    // Index 0 is the cleaned status, so one workbook with any other outcome gives 1. An empty
    // batch compares 0 with 0 and succeeds.
    return !lost && counts_[0] == jobs_.size() ? 0 : 1;
  }

 private:
  void find() {
    find_settings settings;
    settings.style = options_.style;
    settings.nul_separated = options_.nul_separated;
    settings.in = streams_.in;
    settings.expand = options_.expand;
    settings.stop_requested = [this] { return control_.stop_requested(); };
    std::vector<found_workbook> found;
    find_workbooks(options_.paths, settings, env_, found);

    std::unordered_set<std::string> bound;  // outputs claimed, by output_key
    jobs_.reserve(found.size());
    for (found_workbook& f : found) {
      job j;
      j.found = std::move(f);
      j.output = options_.out_dir.empty()
                     ? output_beside(j.found.path)
                     : output_under(options_.out_dir, j.found.path, options_.style);
      // Only an existing file claims an output and adds to the progress total; a path that was not
      // found must not block another workbook's output.
      if (j.found.facts.kind == files::path_kind::file) {
        inputs_.insert(j.found.facts.identity);
        bytes_total_ += j.found.facts.size;
        // The first workbook to claim a key keeps it: insert() reports false for a later one with
        // the same key, which is then marked as taken.
        j.output_taken = !bound.insert(output_key(j.output, options_.style)).second;
      }
      jobs_.push_back(std::move(j));
    }
    // Sized once, before any thread starts, so that slots stay where they are while workers fill
    // them.
    results_.resize(jobs_.size());
  }

  void start_workers() {
    const std::size_t wanted = std::min<std::size_t>(options_.jobs, jobs_.size());
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        // Held until running_ is raised: the new worker needs this mutex to count itself out, so
        // it cannot lower the count first.
        std::lock_guard<std::mutex> lock(control_.mutex_);
        workers_.emplace_back([this] { work(); });
        ++running_;
      } catch (...) {
        break;  // as many as the system gives
      }
    }
    if (running_ == 0 && !jobs_.empty()) {
      // No thread to be had: the batch runs here, its reports printed after.
      bounded_lead_ = false;
      // work() lowers running_ when it ends, so the calling thread counts itself in like a worker.
      ++running_;
      work();
    }
  }

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(control_.mutex_);
        // With 10 reports printed, index 4105 may still be claimed and 4106 waits until printed_
        // moves on.
        control_.changed_.wait(lock, [this] {
          return control_.stop_ || next_ == jobs_.size() || !bounded_lead_ ||
                 next_ < printed_ + max_waiting_reports;
        });
        // A stop is looked at only between workbooks, so one already claimed is finished and
        // reported.
        if (control_.stop_ || next_ == jobs_.size()) {
          --running_;
          // Wakes the printing thread, which may be waiting on a workbook that nobody is left to
          // claim.
          control_.changed_.notify_all();
          return;
        }
        i = next_++;
      }
      finished f = clean(i);
      std::lock_guard<std::mutex> lock(control_.mutex_);
      ++done_;
      bytes_done_ += f.bytes_in;
      results_[i] = std::move(f);
      // Set after the move, which has just overwritten the slot's done with the false that clean()
      // returned.
      results_[i].done = true;
      control_.changed_.notify_all();
    }
  }

  // Lets no exception out: in a worker thread it would end the process. If only the rendering
  // fails, the status and byte counts already stored stand, and the text is empty.
  finished clean(std::size_t index) {
    const job& j = jobs_[index];
    finished f;
    f.status = workbook_status::copy_failed;  // unless it gets further
    try {
      files::path_facts output;
      // Beyond the claims made in find(), an output that already exists is compared by file
      // identity with every input of the batch, so that no copy replaces a workbook still to be
      // read.
      const bool taken = j.output_taken || (!failed(env_.describe(j.output, output)) &&
                                            output.kind == files::path_kind::file &&
                                            inputs_.count(output.identity) != 0);
      if (taken) {
        f.status = workbook_status::output_taken;
        f.text = render_line(j.found.path, f.status, output_taken_line(j.output));
        return f;
      }
      const workbook_job job{j.found.path.c_str(), j.found.path,           j.output, targets_,
                             options_.delete_all,  partial_output::discard};
      files::file_env& env = options_.out_dir.empty() ? env_ : folders_;
      const workbook_result r = clean_workbook(job, env);
      f.status = workbook_status_of(r);
      f.bytes_in = r.input_size;
      f.bytes_out = r.output_size;
      // Holds pointers only: the job's paths, r, messages and report must all live until render()
      // returns.
      workbook_outcome w{&j.found.path, r.output_in_place ? &j.output : nullptr, f.status};
      w.result = &r;
      std::vector<std::string> messages;
      std::string report;
      if (options_.json) {
        messages = workbook_messages(job, r);
        w.messages = &messages;
      } else {
        text_sink sink(report);
        write_run_text(job, r, sink);
        w.report = &report;
      }
      f.text = render(w);
    } catch (...) {
      // No memory for its text: the workbook still counts, its block says less.
      f.text.clear();
    }
    return f;
  }

  // The text of a workbook the batch did not clean: its one line.
  std::string render_line(const std::string& input, workbook_status status,
                          const std::string& line) const {
    const std::vector<std::string> messages{line};
    const std::string report = line + "\n";
    return render({&input, nullptr, status, &messages, &report, nullptr});
  }

  std::string render(const workbook_outcome& w) const {
    return options_.json ? json_line(w, options_.delete_all ? nullptr : &targets_, options_.form)
                         : text_block(w);
  }

  void print_in_order() {
    progress_pacer pacer;
    bool unflushed = false;
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      finished f;
      {
        std::unique_lock<std::mutex> lock(control_.mutex_);
        for (;;) {
          // Tested before the stop flag, so a finished workbook keeps its real report even when a
          // stop came meanwhile.
          if (results_[i].done) {
            f = std::move(results_[i]);
            results_[i] = finished();
            break;
          }
          // Indices are claimed in order, so i >= next_ means nobody has taken this one, and after
          // a stop or with no workers left nobody will. A claimed one is waited for.
          if (i >= next_ && (control_.stop_ || running_ == 0)) {
            f = stopped(i);
            break;
          }
          if (unflushed) {
            // Whoever reads the reports gets them while the batch waits.
            lock.unlock();
            // Flushed without the lock, since a slow reader of the pipe would otherwise hold up
            // the workers. The state may have changed meanwhile, so the loop checks again before
            // it waits.
            std::fflush(streams_.out);
            unflushed = false;
            lock.lock();
            continue;
          }
          if (!streams_.progress) {
            control_.changed_.wait(lock);
            continue;
          }
          // The timeout keeps speed and time left moving while one long workbook runs; the pacer
          // holds back draws when results arrive faster than that.
          control_.changed_.wait_for(lock, std::chrono::milliseconds(100));
          const double now = seconds_since(start_);
          if (pacer.due(now)) {
            // Built under the lock because workers change done_ and bytes_done_, then drawn
            // without it.
            const std::string line =
                progress_line(done_, jobs_.size(), bytes_done_, bytes_total_, now);
            lock.unlock();
            draw_progress(line);
            lock.lock();
          }
        }
        printed_ = i + 1;
        // Moving printed_ on may release a worker held back by the limit on waiting reports.
        control_.changed_.notify_all();
      }
      ++counts_[static_cast<std::size_t>(f.status)];
      bytes_in_ += f.bytes_in;
      bytes_out_ += f.bytes_out;
      // Both streams may show on the same terminal, so the progress line goes before a report is
      // written over it.
      erase_progress();
      std::fwrite(f.text.data(), 1, f.text.size(), streams_.out);
      unflushed = true;
    }
    // Pushes out what is still buffered, so that a write error shows in the ferror() check in
    // run().
    std::fflush(streams_.out);
  }

  finished stopped(std::size_t index) const {
    finished f;
    f.done = true;
    try {
      f.text = render_line(jobs_[index].found.path, workbook_status::stopped, stopped_line);
    } catch (...) {
      f.text.clear();
    }
    return f;
  }

  // The line is drawn over itself and cleared with spaces, which every
  // terminal and console understands.
  void draw_progress(const std::string& line) {
    std::string text = "\r" + line;
    // After a line of 40 characters, one of 30 gets 10 spaces, so no tail of the old one remains.
    if (line.size() < drawn_) text.append(drawn_ - line.size(), ' ');
    std::fputs(text.c_str(), streams_.err);
    std::fflush(streams_.err);
    drawn_ = line.size();
  }

  void erase_progress() {
    if (drawn_ == 0) return;
    const std::string blank = "\r" + std::string(drawn_, ' ') + "\r";
    std::fputs(blank.c_str(), streams_.err);
    std::fflush(streams_.err);
    drawn_ = 0;
  }

  const batch_options& options_;
  files::file_env& env_;
  folder_making_env folders_;
  const batch_streams& streams_;
  batch_control& control_;
  const std::chrono::steady_clock::time_point start_;
  // Filled by run() before the workers start, which then share it read-only.
  type_table targets_;

  std::vector<job> jobs_;
  std::set<files::file_id> inputs_;
  std::uint64_t bytes_total_ = 0;
  std::vector<std::thread> workers_;

  // Guarded by control_.mutex_.
  std::vector<finished> results_;
  std::size_t next_ = 0;     // the next workbook a worker takes
  std::size_t printed_ = 0;  // workbooks whose reports are out
  std::size_t running_ = 0;  // workers not yet ended
  // False when the calling thread does the cleaning itself: nothing is printed until it ends, so a
  // bounded lead would wait forever after 4096 workbooks.
  bool bounded_lead_ = true;
  // Workbooks that went through clean(), printed or not; those stopped before a start are not
  // among them.
  std::size_t done_ = 0;
  std::uint64_t bytes_done_ = 0;

  // The printing thread's own.
  status_counts counts_{};
  std::uint64_t bytes_in_ = 0;
  std::uint64_t bytes_out_ = 0;
  std::size_t drawn_ = 0;  // the progress line's length on the screen
};

int run_batch(const batch_options& options, files::file_env& env, const batch_streams& streams,
              batch_control& control) {
  batch_scheduler scheduler(options, env, streams, control);
  return scheduler.run();
}

}  // namespace rcdrop::run
