#include "run/clean_workbook.h"

#include <memory>
#include <new>
#include <utility>

#include "filter/record_filter.h"
#include "run/discard_stream.h"
#include "run/transfer.h"
#include "storage/compound_file.h"

namespace rcdrop::run {

namespace {

// The output document, ended when its slot is: put in place, or removed when
// the copy was no clean one and the job has no use for a partial document.
// Putting it in place writes the document's tables: a failure there makes
// the copy no clean one.
class output_slot {
 public:
  output_slot(partial_output partial, const bool& copied, workbook_result& result)
      : partial_(partial), copied_(copied), result_(result) {}
  ~output_slot() { end(); }
  output_slot(const output_slot&) = delete;
  output_slot& operator=(const output_slot&) = delete;

  std::unique_ptr<storage::output_document>& document() { return document_; }

  void end() {
    if (!document_) return;
    const bool keep = partial_ == partial_output::keep || copied_;
    status s = e_fail;
    try {
      s = keep ? document_->commit() : document_->discard();
    } catch (...) {
      s = e_fail;
    }
    result_.output_in_place = keep && !failed(s);
    if (keep && failed(s)) result_.clean_end = false;
    // A name the system could not take (a path near its longest, where the
    // file came to need a temporary name): the output was never made.
    if (keep && s == stg_e_invalidname) result_.ended = run_message::create_output_error;
    result_.bytes_written = document_->bytes_written();
    if (result_.output_in_place) result_.output_size = document_->file_size();
    document_.reset();
  }

 private:
  partial_output partial_;
  const bool& copied_;
  workbook_result& result_;
  std::unique_ptr<storage::output_document> document_;
};

// The objects of one copy. They are declared in the order that releases
// them rightly when the session ends, the last first: the output stream,
// the input stream, the element enumerator, the output document (put in
// place while the input is still held, so that it can never replace it),
// the input document. So leaving the session on any path, a failure's
// return or anything thrown, releases what it holds.
class copy_session {
 public:
  copy_session(const workbook_job& job, files::file_env& env, filter::filter_state& filter,
               workbook_result& result)
      : job_(job), env_(env), filter_(filter), result_(result),
        output_root_(job.partial, copied_, result) {}
  ~copy_session() {
    if (input_root_) {
      result_.bytes_read = input_root_->bytes_read();
      result_.input_size = input_root_->file_size();
    }
  }
  copy_session(const copy_session&) = delete;
  copy_session& operator=(const copy_session&) = delete;

  void copy() {
    if (!open()) return;
    bool copied =
        filter::record_filter(filter_, *input_stream_, *output_stream_, job_.targets).clean_end;
    // A copy cut short by a damaged input or a failed read, or whose bytes
    // did not all reach the file, is no clean copy.
    if (copied && (failed(input_stream_->read_status()) || failed(output_stream_->flush()))) {
      copied = false;
    }
    copied_ = copied;
    result_.clean_end = copied;
    result_.stream_kept = output_stream_->byte_count();
    // The streams end before the elements are handed over, the input's first.
    input_stream_.reset();
    output_stream_.reset();
    if (copied && job_.survey != nullptr) {
      survey_elements(*input_root_, enumerator_, job_.leave_out, result_.elements);
    } else if (copied) {
      transfer_elements(*input_root_, *output_root_.document(), enumerator_,
                        result_.not_transferred, job_.leave_out, &result_.left_out);
    }
    output_root_.end();
  }

 private:
  // Opens the input and its "Workbook", makes the output and its own. False,
  // with the message that ends the run, where one of them fails.
  bool open() {
    // One opening of the input serves the look at its first bytes and the
    // document: a file that cannot be opened or read is not found; one that
    // cannot be opened as a document is an error.
    std::unique_ptr<files::readable_file> file;
    if (failed(env_.open_readable(job_.input_path, file))) return ends(run_message::not_found);
    bool start_read = false;
    const status opened = storage::open_storage(std::move(file), input_root_, start_read);
    if (!start_read) return ends(run_message::not_found);
    if (failed(opened)) return ends(run_message::open_error);
    if (failed(input_root_->open_stream(workbook_stream, input_stream_))) {
      return ends(run_message::open_stream_error);
    }
    if (job_.survey != nullptr) {
      storage::entry_id id = 0;
      if (!failed(input_root_->find_child(input_root_->root(), workbook_stream, id))) {
        result_.stream_size = input_root_->info(id).size;
      }
      filter_.tally = job_.survey;
      output_stream_ = std::make_unique<discard_stream>();
      return true;
    }
    // The output takes the input's read and write bits, as a copy would.
    if (failed(storage::create_docfile(job_.output_path, output_root_.document(), env_,
                                       input_root_->permissions()))) {
      return ends(run_message::create_output_error);
    }
    // An output document without its stream is still put in place, empty.
    if (failed(output_root_.document()->create_stream(workbook_stream, output_stream_))) {
      return ends(run_message::create_stream_error);
    }
    return true;
  }

  bool ends(run_message message) {
    result_.ended = message;
    return false;
  }

  const workbook_job& job_;
  files::file_env& env_;
  filter::filter_state& filter_;
  workbook_result& result_;
  bool copied_ = false;

  std::unique_ptr<storage::input_document> input_root_;
  output_slot output_root_;
  std::unique_ptr<storage::element_enumerator> enumerator_;
  std::unique_ptr<input_stream> input_stream_;
  std::unique_ptr<output_stream> output_stream_;
};

}  // namespace

workbook_result clean_workbook(const workbook_job& job, files::file_env& env) {
  workbook_result result;
  // Held for the whole copy, its outcome with it; 20 KB, so not on the stack.
  const auto filter = std::make_unique<filter::filter_state>();
  try {
    copy_session session(job, env, *filter, result);
    session.copy();
  } catch (const std::bad_alloc&) {
    result.out_of_memory = true;
  } catch (...) {
    // The copy is abandoned; leaving the session released what it held.
  }
  result.copy = filter->outcome;
  return result;
}

}  // namespace rcdrop::run
