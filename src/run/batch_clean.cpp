/*
 * Runs one workbook through the record filter and into a new document, and returns the outcome as
 * data plus message text. clean_workbook owns the state and calls copy_workbook, which opens the
 * input, copies the "Workbook" stream, transfers the other elements and releases the output. File
 * access goes through run_env, whose allow_commit flag decides at commit time whether the output
 * is kept. That flag must therefore be lowered before the output root is released. Handles live
 * outside the try block, so an exception still leaves them to be released in order.
 */
#include "run/batch_clean.h"

#include <memory>

#include "filter/record_filter.h"
#include "run/report.h"
#include "storage/compound_file.h"
#include "storage/element_transfer.h"

namespace rcdrop {

namespace {

// Between the workbook's run and the file seam: notes the input's size and
// the output's, and turns the output's commit into a discard when the run
// says so, so that a partial document never takes the output's name.
class run_env final : public storage::file_env {
 public:
  run_env(storage::file_env& base, const std::string& input) : base_(base), input_(input) {}

  bool allow_commit = true;
  bool committed = false;
  bool input_opened = false;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;

  status examine(const std::string& path) override { return base_.examine(path); }

  status open_readable(const std::string& path,
                       std::unique_ptr<storage::readable_file>& out) override {
    const status s = base_.open_readable(path, out);
    // Only the first successful size query counts, however often the path is opened; if the query
    // fails, the next opening tries again.
    if (!failed(s) && !input_opened && path == input_) {
      std::uint64_t size = 0;
      if (!failed(out->size(size))) {
        input_opened = true;
        input_size = size;
      }
    }
    return s;
  }

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<storage::writable_file>& out) override {
    std::unique_ptr<storage::writable_file> file;
    const status s = base_.create_writable(path, permissions, file);
    if (failed(s)) return s;
    // The wrapper keeps a reference to this object, so the environment must outlive each file it
    // hands out.
    out = std::make_unique<gated_file>(*this, std::move(file));
    return s_ok;
  }

 private:
  class gated_file final : public storage::writable_file {
   public:
    gated_file(run_env& env, std::unique_ptr<storage::writable_file> base)
        : env_(env), base_(std::move(base)) {}

    status write_at(std::uint64_t offset, const void* buffer, std::size_t count,
                    std::size_t& written) override {
      const status s = base_->write_at(offset, buffer, count, written);
      // Tracks the furthest end, not a sum: 512 bytes at 1024 give 1536, and a later 4-byte patch
      // at 100 leaves that unchanged. Bytes taken by a failing write count too.
      if (written > 0 && offset + written > env_.output_size) env_.output_size = offset + written;
      return s;
    }
    status commit() override {
      if (!env_.allow_commit) {
        base_->discard();
        // A failure code even when the discard worked, so the caller cannot take it for a commit;
        // committed stays false.
        return stg_e_reverted;
      }
      const status s = base_->commit();
      env_.committed = !failed(s);
      return s;
    }
    status discard() override { return base_->discard(); }

   private:
    run_env& env_;
    std::unique_ptr<storage::writable_file> base_;
  };

  storage::file_env& base_;
  const std::string& input_;
};

struct run_objects {
  std::unique_ptr<storage::input_document> input_root;
  std::unique_ptr<rcdrop::input_stream> input_stream;
  std::unique_ptr<storage::output_document> output_root;
  std::unique_ptr<rcdrop::output_stream> output_stream;
  std::unique_ptr<storage::element_enumerator> enumerator;
};

// Needs a non-null root. An exception becomes e_fail, and the pointer is emptied either way, so
// the cleanup in clean_workbook does not release it twice.
status release_output_root(std::unique_ptr<storage::output_document>& root) {
  status s = s_ok;
  try {
    s = root->release();
  } catch (...) {
    s = e_fail;
  }
  root.reset();
  return s;
}

// Excel keeps each embedded OLE object in a storage named "MBD...", in this
// case exactly; those stay behind.
bool is_embedded_object_name(const std::u16string& name) {
  // The size test comes first because it guards the three index reads.
  return name.size() >= 3 && name[0] == u'M' && name[1] == u'B' && name[2] == u'D';
}

// The storage phase; false when it ended before the copy (result.early_end
// says why).
bool copy_workbook(const clean_request& request, run_env& env, run_objects& objects,
                   filter_state& filter, clean_result& result) {
  const std::string& input_path = request.storage_path;
  if (failed(storage::is_storage_file(input_path, env))) {
    result.early_end = run_message::not_found;
    return false;
  }
  if (failed(storage::open_storage(input_path, objects.input_root, env))) {
    objects.input_root.reset();
    result.early_end = run_message::open_error;
    return false;
  }
  if (failed(objects.input_root->open_stream(u"Workbook", objects.input_stream))) {
    objects.input_stream.reset();
    result.early_end = run_message::open_stream_error;
    objects.input_root.reset();
    return false;
  }
  // The input root must still be open here, as the new file takes its permissions.
  if (failed(storage::create_docfile(request.output_path, objects.output_root, env,
                                     objects.input_root->permissions()))) {
    objects.output_root.reset();
    result.early_end = run_message::create_output_error;
    objects.input_root.reset();
    objects.input_stream.reset();
    return false;
  }
  if (failed(objects.output_root->create_stream(u"Workbook", objects.output_stream))) {
    objects.output_stream.reset();
    result.early_end = run_message::create_stream_error;
    // rcdrop leaves the empty document; a batch leaves none.
    if (request.discard_partial) env.allow_commit = false;
    release_output_root(objects.output_root);
    objects.input_stream.reset();
    objects.input_root.reset();
    return false;
  }

  bool copied =
      record_filter(filter, *objects.input_stream, *objects.output_stream, *request.target_types)
          .clean_end;
  // A failed read can look like the end of the stream to the filter, so a clean end counts only
  // once the read status agrees and the output is flushed.
  if (copied &&
      (failed(objects.input_stream->read_status()) || failed(objects.output_stream->flush()))) {
    copied = false;
  }
  result.clean_end = copied;

  objects.input_stream.reset();
  objects.output_stream.reset();

  if (result.clean_end) {
    // An element that fails to transfer is listed by name and leaves clean_end as it is.
    storage::transfer_elements(*objects.input_root, *objects.output_root, objects.enumerator,
                               is_embedded_object_name, result.not_transferred);
  }

  if (!result.clean_end && request.discard_partial) env.allow_commit = false;
  if (failed(release_output_root(objects.output_root))) result.clean_end = false;
  objects.input_root.reset();
  // True even after an unclean copy: the filter's outcome then supplies the messages, not
  // early_end.
  return true;
}

}  // namespace

clean_result clean_workbook(const clean_request& request) {
  clean_result result;
  run_env env(*request.env, request.storage_path);
  // 20 KB, so not on the stack.
  auto filter = std::make_unique<filter_state>();
  run_objects objects;
  // Stays true if the phase throws, so early_end is read only after a return of false, which
  // always sets it.
  bool report = true;
  try {
    report = copy_workbook(request, env, objects, *filter, result);
  } catch (...) {
    // The phase is abandoned; what is still held is released below.
  }

  objects.output_stream.reset();
  objects.input_stream.reset();
  objects.enumerator.reset();
  // Still held only when an exception cut the phase short; the normal paths have emptied it.
  if (objects.output_root) {
    if (!result.clean_end && request.discard_partial) env.allow_commit = false;
    if (failed(release_output_root(objects.output_root))) result.clean_end = false;
  }
  objects.input_root.reset();

  // After an exception inside the copy, this still holds the types met so far, with stop at none.
  result.copy = filter->outcome;
  result.output_in_place = env.committed;
  result.bytes_in = env.input_size;
  result.bytes_out = env.committed ? env.output_size : 0;

  try {
    if (!report) {
      result.report = message_text(*result.early_end, request.shown_input.c_str());
      return result;
    }
    result.report = copy_messages_text(result.copy);
    for (const std::u16string& name : result.not_transferred)
      result.report += transfer_error_text(name);
    append_report(result.report, result.clean_end, request.delete_all, result.copy.seen_types,
                  *request.target_types, result.copy.deleted_types);
  } catch (...) {
    // Drops a half-built text rather than returning it as if complete.
    result.report.clear();  // no memory for the text: the result still tells
  }
  return result;
}

}  // namespace rcdrop
