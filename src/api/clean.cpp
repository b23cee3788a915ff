// Cleaning a workbook in memory or a file into a result: the run's
// clean_workbook and the run's text of it, as rcdrop and rcdrop-batch use
// them; nothing of the cleaning or the printing is done here again.
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "library.h"
#include "run/target_list.h"
#include "run/text_sink.h"
#include "run/transfer.h"
#include "run/workbook_text.h"
#include "utf16.h"

namespace rcdrop::api {

namespace {

// Runs a call's body with nothing thrown across the C boundary: memory that
// runs out is a status, and so is anything else the core should not throw.
template <class Body>
rcdrop_error guarded(rcdrop_result** result, Body body) {
  *result = nullptr;
  try {
    auto made = std::make_unique<rcdrop_result>();
    const rcdrop_error error = body(*made);
    if (error == RCDROP_OK) *result = made.release();
    return error;
  } catch (...) {
    return RCDROP_E_NO_MEMORY;
  }
}

}  // namespace

rcdrop_error clean_into(const rcdrop_options& options, const workbook_names& names,
                        files::file_env& env, rcdrop_result& out) {
  type_table targets = options.delete_all ? type_table() : options.list;
  run::finish_target_set(options.delete_all, targets);
  run::workbook_job job{
      names.typed.c_str(),
      names.input,
      names.output,
      targets,
      options.delete_all,
      options.keep_partial ? run::partial_output::keep : run::partial_output::discard};
  // Asked for as rcdrop-batch is by --leave-out or --drop-properties: the
  // report then ends with "left out:" and the JSON line has "left_out".
  const bool leave_out_asked = options.drop_properties || !options.leave_out.empty();
  // A name there twice is no matter: an element is left out once whatever
  // names it.
  std::vector<std::u16string> with_properties;
  if (options.drop_properties) {
    with_properties = options.leave_out;
    with_properties.insert(with_properties.end(), std::begin(run::property_streams),
                           std::end(run::property_streams));
  }
  if (leave_out_asked) {
    job.leave_out = options.drop_properties ? &with_properties : &options.leave_out;
  }
  const run::workbook_result r = run::clean_workbook(job, env);
  if (r.out_of_memory) return RCDROP_E_NO_MEMORY;
  const run::workbook_status status = run::workbook_status_of(r);
  // The batch's own statuses never come of one workbook cleaned alone.
  out.status = static_cast<rcdrop_status>(status);
  out.messages = run::workbook_messages(job, r);
  const bool copied = r.ended == run::run_message::none;
  if (copied) {
    out.seen = r.copy.seen_types;
    out.deleted = r.copy.deleted_types;
  }
  if (!options.delete_all) out.target = targets;
  for (const std::u16string& name : r.not_transferred) {
    out.not_transferred.push_back(utf8_of_utf16(name));
  }
  for (const std::u16string& name : r.left_out) out.left_out.push_back(utf8_of_utf16(name));
  out.bytes_in = r.input_size;
  out.bytes_out = r.output_size;
  run::text_sink sink(out.report);
  run::write_run_text(job, r, sink);
  const std::string* output = names.output_named && r.output_in_place ? &names.output : nullptr;
  out.json = batch_json_line(names.typed, output, status, job, r,
                             options.delete_all ? nullptr : &targets, leave_out_asked);
  return RCDROP_OK;
}

rcdrop_error clean_buffer_in(const rcdrop_options* options, const char* name,
                             files::borrowed_env& env, rcdrop_result** result,
                             const std::uint8_t* lent) {
  return guarded(result, [&](rcdrop_result& out) {
    const workbook_names names{name != nullptr ? name : "-", files::borrowed_env::input_name,
                               files::borrowed_env::output_name, false};
    const rcdrop_error error = clean_into(*options, names, env, out);
    if (error == RCDROP_OK && env.out_of_memory()) return RCDROP_E_NO_MEMORY;
    if (error != RCDROP_OK) return error;
    if (env.output_in_lent_buffer()) {
      out.lent_output = lent;
      out.lent_size = env.lent_size();
      out.has_output = true;
    } else if (env.has_output()) {
      out.output = env.take_output();  // moved: the bytes stay where they were written
      out.has_output = true;
    }
    return RCDROP_OK;
  });
}

}  // namespace rcdrop::api

using namespace rcdrop;

extern "C" {

rcdrop_error rcdrop_clean_buffer(const rcdrop_options* options, const void* data, size_t size,
                                 const char* name, rcdrop_result** result) {
  if (result == nullptr) return RCDROP_E_ARGUMENT;
  *result = nullptr;
  if (options == nullptr || (data == nullptr && size != 0)) return RCDROP_E_ARGUMENT;
  files::borrowed_env env(data, size);
  return api::clean_buffer_in(options, name, env, result);
}

rcdrop_error rcdrop_clean_buffer_into(const rcdrop_options* options, const void* data, size_t size,
                                      const char* name, void* out, size_t out_capacity,
                                      rcdrop_result** result) {
  if (result == nullptr) return RCDROP_E_ARGUMENT;
  *result = nullptr;
  if (options == nullptr || (data == nullptr && size != 0) ||
      (out == nullptr && out_capacity != 0)) {
    return RCDROP_E_ARGUMENT;
  }
  files::borrowed_env env(data, size);
  env.lend_output(out, out_capacity);
  return api::clean_buffer_in(options, name, env, result, static_cast<const std::uint8_t*>(out));
}

rcdrop_error rcdrop_clean_file(const rcdrop_options* options, const char* input_path,
                               const char* output_path, rcdrop_result** result) {
  if (result == nullptr) return RCDROP_E_ARGUMENT;
  *result = nullptr;
  if (options == nullptr || input_path == nullptr || output_path == nullptr) {
    return RCDROP_E_ARGUMENT;
  }
  return api::guarded(result, [&](rcdrop_result& out) {
    // Paths are bytes on POSIX systems and UTF-8 on Windows, as the seam takes them.
    const api::workbook_names names{input_path, input_path, output_path, true};
    return api::clean_into(*options, names, files::default_env(), out);
  });
}

}  // extern "C"
