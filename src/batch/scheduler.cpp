#include "batch/scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "batch/places.h"
#include "batch/printer.h"
#include "batch/survey.h"
#include "run/clean_workbook.h"
#include "run/messages.h"
#include "run/target_list.h"
#include "run/workbook_text.h"
#include "type_table.h"

namespace rcdrop::batch {

namespace {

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
  report_text text;                   // what is printed for it
  bool unreported = false;            // its text could not be made (no memory)
  std::vector<std::string> messages;  // a survey's, for a workbook it could not read
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The workers, the workbooks they take in turn, and the results that the
// calling thread prints in the order found.
class scheduler {
 public:
  scheduler(const options& asked, files::file_env& env, const streams& to, stop_control& control,
            const scheduler_settings& settings)
      : options_(asked), env_(env), streams_(to), control_(control), settings_(settings),
        start_(std::chrono::steady_clock::now()), progress_(to.err) {
    control_.listen(&scheduler::stop_heard, this);
  }
  ~scheduler() { control_.listen(nullptr, nullptr); }
  scheduler(const scheduler&) = delete;
  scheduler& operator=(const scheduler&) = delete;

  int clean_all() {
    const bool choice = !options_.survey || options_.delete_all || !options_.list_file.empty();
    if (choice &&
        !run::make_target_set(options_.delete_all, env_, options_.list_file.c_str(), targets_)) {
      std::fprintf(streams_.err, "rcdrop-batch: cannot read the list file: %s\n",
                   run::printable_text(options_.list_file).c_str());
      return 2;
    }
    find();
    start_workers();
    print_in_order();
    for (std::thread& t : workers_) t.join();
    progress_.erase();
    if (options_.survey) {
      const survey_choice marks{choice ? &targets_ : nullptr, options_.leave_out_asked};
      const std::string text = options_.json
                                   ? survey_json(totals_.totals, marks, unread_, options_.form)
                                   : survey_text(totals_.totals, marks, unread_);
      std::fputs(text.c_str(), streams_.out);
      std::fflush(streams_.out);
    }
    std::fputs(
        (options_.survey ? survey_summary_line(counts_, bytes_in_, seconds_since(start_))
                         : summary_line(counts_, bytes_in_, bytes_out_, seconds_since(start_)))
            .c_str(),
        streams_.err);
    // A full disk or a closed pipe: the reports are gone, and only this says so.
    const bool lost = std::ferror(streams_.out) != 0;
    if (lost) say_reports_lost(streams_.err);
    std::fflush(streams_.err);
    return !lost && counts_[0] == jobs_.size() && problems_.empty() && unreported_ == 0 ? 0 : 1;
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
        for (bool told = false; !may_take();) {
          if (!told && settings_.held != nullptr) {
            settings_.held(settings_.context, waiting_reports_, waiting_bytes_);
          }
          told = true;
          changed_.wait(lock);
        }
        if (control_.stop_requested() || next_ == jobs_.size()) {
          --running_;
          changed_.notify_all();
          return;
        }
        i = next_++;
      }
      finished f = options_.survey ? survey(i) : clean(i);
      std::lock_guard<std::mutex> lock(mutex_);
      ++done_;
      bytes_done_ += f.bytes_in;
      ++waiting_reports_;
      waiting_bytes_ += f.text.held();
      results_[i] = std::move(f);
      results_[i].done = true;
      // Only the result the printing waits for wakes it: waking it for each
      // made the workers of small workbooks queue on the mutex.
      if (i == printed_) changed_.notify_all();
    }
  }

  // Whether a worker may take the next workbook: the reports waiting to be
  // printed (those taken and not yet printed) are within the limits.
  bool may_take() const {
    return control_.stop_requested() || next_ == jobs_.size() || !bounded_lead_ ||
           (next_ < printed_ + settings_.reports && waiting_bytes_ <= settings_.bytes);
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
        render_line(index, f, output_taken_line(j.output));
        return f;
      }
      run::workbook_job cleaning{
          j.found.path.c_str(),        j.found.path, j.output, targets_, options_.delete_all,
          run::partial_output::discard};
      cleaning.leave_out = options_.leave_out_asked ? &options_.leave_out : nullptr;
      const run::workbook_result r = run::clean_workbook(cleaning, env);
      f.status = run::workbook_status_of(r);
      f.bytes_in = r.input_size;
      f.bytes_out = r.output_size;
      workbook_outcome w{&j.found.path, r.output_in_place ? &j.output : nullptr, f.status};
      w.job = &cleaning;
      w.result = &r;
      w.left_out_asked = options_.leave_out_asked;
      render(index, w, f);
    } catch (...) {
      // No memory for its text: the workbook still counts, and the printing
      // says that it has no report.
      f.text = report_text();
      f.unreported = true;
    }
    return f;
  }

  finished survey(std::size_t index) {
    finished f;
    // Read as a cleaning reads it: through its folder reached again, part by part.
    const job& j = jobs_[index];
    placed_env env(env_, j.found, j.output, options_.out_dir, options_.style, output_folders_);
    surveyed w = survey_workbook(j.found.path, targets_, options_, env, totals_);
    f.status = w.status;
    f.bytes_in = w.bytes_in;
    f.messages = std::move(w.messages);
    return f;
  }

  // The text of a workbook the batch did not clean: its one line.
  void render_line(std::size_t index, finished& f, const std::string& line) const {
    workbook_outcome w{&jobs_[index].found.path, nullptr, f.status};
    w.line = &line;
    render(index, w, f);
  }

  void render(std::size_t index, const workbook_outcome& w, finished& f) const {
    if (settings_.making_report != nullptr) settings_.making_report(settings_.context, index);
    if (options_.json) {
      json_line(w, options_.delete_all ? nullptr : &targets_, options_.form, f.text);
    } else {
      text_block(w, f.text);
    }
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
            --waiting_reports_;
            waiting_bytes_ -= f.text.held();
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
      if (options_.survey) {
        try {
          if (f.status != run::workbook_status::cleaned) {
            unread_.push_back({jobs_[i].found.path, f.status, std::move(f.messages)});
          }
        } catch (...) {
          // No memory for its block: the summary still counts it.
        }
        continue;
      }
      if (f.unreported) {
        ++unreported_;
        say_unreported(streams_.err, jobs_[i].found.path);
      }
      for (const std::string& piece : f.text.pieces()) {
        std::fwrite(piece.data(), 1, piece.size(), streams_.out);
      }
      f.text = report_text();
      unflushed = true;
    }
    std::fflush(streams_.out);
  }

  finished stopped(std::size_t index) const {
    finished f;
    f.done = true;
    try {
      render_line(index, f, stopped_line);
      f.messages.emplace_back(stopped_line);
    } catch (...) {
      f.text = report_text();
      f.unreported = true;
    }
    return f;
  }

  const options& options_;
  files::file_env& env_;
  const streams& streams_;
  stop_control& control_;
  const scheduler_settings& settings_;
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
  // The reports done and not yet printed, and the memory they hold.
  std::size_t waiting_reports_ = 0;
  std::uint64_t waiting_bytes_ = 0;
  std::size_t running_ = 0;  // workers not yet ended
  bool bounded_lead_ = true;
  std::size_t done_ = 0;
  std::uint64_t bytes_done_ = 0;

  locked_totals totals_;

  // The printing thread's own.
  status_counts counts_{};
  std::uint64_t bytes_in_ = 0;
  std::uint64_t bytes_out_ = 0;
  std::size_t unreported_ = 0;
  progress_display progress_;
  std::vector<unread_workbook> unread_;
};

}  // namespace

int clean_all(const options& asked, files::file_env& env, const streams& to, stop_control& control,
              const scheduler_settings& settings) {
  scheduler s(asked, env, to, control, settings);
  return s.clean_all();
}

}  // namespace rcdrop::batch
