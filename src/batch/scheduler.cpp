#include "batch/scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "batch/places.h"
#include "batch/printer.h"
#include "run/clean_workbook.h"
#include "run/messages.h"
#include "run/target_list.h"
#include "run/text_sink.h"
#include "run/workbook_text.h"
#include "type_table.h"

namespace rcdrop::batch {

namespace {

// Reports finished but not yet printed: past this many, workers wait for an
// earlier one (a long workbook ahead of many short ones), so that memory
// stays bounded by the workers, not by the batch.
constexpr std::size_t max_waiting_reports = 4096;

struct job {
  found_workbook found;
  std::string output;
  bool output_taken = false;  // an earlier workbook of the batch is bound for it
};

struct finished {
  bool done = false;
  run::workbook_status status = run::workbook_status::stopped;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::string text;  // what is printed for it
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The workers, the workbooks they take in turn, and the results that the
// calling thread prints in the order found.
class scheduler {
 public:
  scheduler(const options& asked, files::file_env& env, const streams& to, stop_control& control)
      : options_(asked), env_(env), streams_(to), control_(control),
        start_(std::chrono::steady_clock::now()), progress_(to.err) {
    control_.listen(&scheduler::stop_heard, this);
  }
  ~scheduler() { control_.listen(nullptr, nullptr); }
  scheduler(const scheduler&) = delete;
  scheduler& operator=(const scheduler&) = delete;

  int clean_all() {
    if (!run::make_target_set(options_.delete_all, env_, options_.list_file.c_str(), targets_)) {
      std::fprintf(streams_.err, "rcdrop-batch: cannot read the list file: %s\n",
                   run::printable_text(options_.list_file).c_str());
      return 2;
    }
    find();
    start_workers();
    print_in_order();
    for (std::thread& t : workers_) t.join();
    progress_.erase();
    std::fputs(summary_line(counts_, bytes_in_, bytes_out_, seconds_since(start_)).c_str(),
               streams_.err);
    // A full disk or a closed pipe: the reports are gone, and only this says so.
    const bool lost = std::ferror(streams_.out) != 0;
    if (lost) {
      std::fprintf(streams_.err,
                   "rcdrop-batch: standard output could not be written: reports were lost\n");
    }
    std::fflush(streams_.err);
    return !lost && counts_[0] == jobs_.size() && problems_.empty() ? 0 : 1;
  }

 private:
  // On the thread that asked: whoever waits hears it.
  static void stop_heard(void* self) {
    scheduler& s = *static_cast<scheduler*>(self);
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.changed_.notify_all();
  }

  void find() {
    find_settings settings;
    settings.style = options_.style;
    settings.nul_separated = options_.nul_separated;
    settings.in = streams_.in;
    settings.expand = options_.expand;
    settings.stop_requested = [this] { return control_.stop_requested(); };
    std::vector<found_workbook> found;
    find_workbooks(options_.paths, settings, env_, found, problems_);
    print_input_problems(streams_.err, problems_, options_.style);

    // Outputs claimed: by output_key, and beside their inputs by the folder
    // that holds them and the name, whatever spelling or link reached it.
    std::unordered_set<std::string> bound;
    std::set<std::pair<files::file_id, std::string>> bound_in_folders;
    jobs_.reserve(found.size());
    for (found_workbook& f : found) {
      job j;
      j.found = std::move(f);
      j.output = options_.out_dir.empty()
                     ? output_beside(j.found.path)
                     : output_under(options_.out_dir, j.found.path, options_.style);
      if (j.found.facts.kind == files::path_kind::file) {
        inputs_.insert(j.found.facts.identity);
        bytes_total_ += j.found.facts.size;
        j.output_taken = !bound.insert(output_key(j.output, options_.style)).second;
        if (options_.out_dir.empty() && j.found.folder_known) {
          const std::string name =
              output_beside(j.found.path.substr(name_start(j.found.path, options_.style)));
          j.output_taken |=
              !bound_in_folders.insert({j.found.folder, output_key(name, options_.style)}).second;
        }
      }
      jobs_.push_back(std::move(j));
    }
    results_.resize(jobs_.size());
  }

  void start_workers() {
    const std::size_t wanted = std::min<std::size_t>(options_.jobs, jobs_.size());
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this] { work(); });
        ++running_;
      } catch (...) {
        break;  // as many as the system gives
      }
    }
    if (running_ == 0 && !jobs_.empty()) {
      // No thread to be had: the batch runs here, its reports printed after.
      bounded_lead_ = false;
      ++running_;
      work();
    }
  }

  void work() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] {
          return control_.stop_requested() || next_ == jobs_.size() || !bounded_lead_ ||
                 next_ < printed_ + max_waiting_reports;
        });
        if (control_.stop_requested() || next_ == jobs_.size()) {
          --running_;
          changed_.notify_all();
          return;
        }
        i = next_++;
      }
      finished f = clean(i);
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
      bytes_done_ += f.bytes_in;
      results_[i] = std::move(f);
      results_[i].done = true;
      changed_.notify_all();
    }
  }

  finished clean(std::size_t index) {
    const job& j = jobs_[index];
    finished f;
    f.status = run::workbook_status::copy_failed;  // unless it gets further
    try {
      placed_env env(env_, j.found, j.output, options_.out_dir, options_.style, output_folders_);
      // The output's name looked at once: here, and by its creation through
      // what this look found.
      files::name_facts output;
      const bool taken = j.output_taken ||
                         (!failed(env.look_at_output(output)) && !failed(output.reached_status) &&
                          output.reached.kind == files::path_kind::file &&
                          inputs_.count(output.reached.identity) != 0);
      if (taken) {
        f.status = run::workbook_status::output_taken;
        f.text = render_line(j.found.path, f.status, output_taken_line(j.output));
        return f;
      }
      const run::workbook_job cleaning{
          j.found.path.c_str(),        j.found.path, j.output, targets_, options_.delete_all,
          run::partial_output::discard};
      const run::workbook_result r = run::clean_workbook(cleaning, env);
      f.status = run::workbook_status_of(r);
      f.bytes_in = r.input_size;
      f.bytes_out = r.output_size;
      workbook_outcome w{&j.found.path, r.output_in_place ? &j.output : nullptr, f.status};
      w.result = &r;
      std::vector<std::string> messages;
      std::string report;
      if (options_.json) {
        messages = run::workbook_messages(cleaning, r);
        w.messages = &messages;
      } else {
        run::text_sink sink(report);
        run::write_run_text(cleaning, r, sink);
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
  std::string render_line(const std::string& input, run::workbook_status status,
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
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
          if (results_[i].done) {
            f = std::move(results_[i]);
            results_[i] = finished();
            break;
          }
          if (i >= next_ && (control_.stop_requested() || running_ == 0)) {
            f = stopped(i);
            break;
          }
          if (unflushed) {
            // Whoever reads the reports gets them while the batch waits.
            lock.unlock();
            std::fflush(streams_.out);
            unflushed = false;
            lock.lock();
            continue;
          }
          if (!streams_.progress) {
            changed_.wait(lock);
            continue;
          }
          changed_.wait_for(lock, std::chrono::milliseconds(100));
          const double now = seconds_since(start_);
          if (pacer.due(now)) {
            const std::string line =
                progress_line(done_, jobs_.size(), bytes_done_, bytes_total_, now);
            lock.unlock();
            progress_.draw(line);
            lock.lock();
          }
        }
        printed_ = i + 1;
        changed_.notify_all();
      }
      ++counts_[static_cast<std::size_t>(f.status)];
      bytes_in_ += f.bytes_in;
      bytes_out_ += f.bytes_out;
      progress_.erase();
      std::fwrite(f.text.data(), 1, f.text.size(), streams_.out);
      unflushed = true;
    }
    std::fflush(streams_.out);
  }

  finished stopped(std::size_t index) const {
    finished f;
    f.done = true;
    try {
      f.text = render_line(jobs_[index].found.path, run::workbook_status::stopped, stopped_line);
    } catch (...) {
      f.text.clear();
    }
    return f;
  }

  const options& options_;
  files::file_env& env_;
  const streams& streams_;
  stop_control& control_;
  const std::chrono::steady_clock::time_point start_;
  type_table targets_;

  output_folders output_folders_;  // under --out-dir, made for the batch
  std::vector<job> jobs_;
  std::vector<input_problem> problems_;  // lines of standard input refused
  std::set<files::file_id> inputs_;
  std::uint64_t bytes_total_ = 0;
  std::vector<std::thread> workers_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a result, a worker's end, a report out, a stop
  // Guarded by mutex_.
  std::vector<finished> results_;
  std::size_t next_ = 0;     // the next workbook a worker takes
  std::size_t printed_ = 0;  // workbooks whose reports are out
  std::size_t running_ = 0;  // workers not yet ended
  bool bounded_lead_ = true;
  std::size_t done_ = 0;
  std::uint64_t bytes_done_ = 0;

  // The printing thread's own.
  status_counts counts_{};
  std::uint64_t bytes_in_ = 0;
  std::uint64_t bytes_out_ = 0;
  progress_display progress_;
};

}  // namespace

int clean_all(const options& asked, files::file_env& env, const streams& to,
              stop_control& control) {
  scheduler s(asked, env, to, control);
  return s.clean_all();
}

}  // namespace rcdrop::batch
