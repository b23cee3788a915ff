/*
 * Runs a batch, or rcdrop alone on one workbook, inside the test's process and hands back what it
 * printed and its result. The batch runners share one helper, which gives the batch captured
 * streams, fills its standard input beforehand and reads the output once the batch has returned.
 * They differ in where they enter: at the cleaning with ready options, or at the story from the
 * arguments. The single run has a memory file system of its own, so nothing carries over between
 * runs.
 */
#include "batch/harness.h"

#include <cstdio>

#include "batch/batch_main.h"
#include "files/memory_env.h"
#include "kit/capture.h"
#include "run/rcdrop_main.h"
#include "run/target_list.h"

namespace rcdrop::test {

single_run run_rcdrop(const std::string& shown_path, const bytes* workbook,
                      const std::string* list) {
  files::memory_env env;
  if (workbook != nullptr) env.put(shown_path, workbook->data(), workbook->size());
  if (list != nullptr) env.put(run::target_list_name, *list);
  captured_output printed;
  // With a list the program gets two arguments and the third slot is the closing null. Without one
  // that slot holds "/d", the count is 3 and the last null closes the array.
  const char* argv[] = {"rcdrop", shown_path.c_str(), list ? nullptr : "/d", nullptr};
  run::rcdrop_main(list ? 2 : 3, argv, env, printed.file());
  single_run r;
  r.report = printed.text();
  // With no output file has_output stays false, which keeps "no output" apart from an output of no
  // bytes.
  if (const files::memory_env::contents* c = env.find(run::output_file_name)) {
    r.has_output = true;
    r.output = *c;
  }
  return r;
}

namespace {

// A batch's streams captured, input as its standard input, around one call.
template <typename Batch>
batch_run captured_batch(const std::string& input, Batch&& batch) {
  captured_output out;
  captured_output err;
  captured_output in;
  // Input goes in by size, so it may hold NULs, and is rewound for the batch to read from the
  // start.
  std::fwrite(input.data(), 1, input.size(), in.file());
  std::rewind(in.file());
  batch::streams streams;
  streams.out = out.file();
  streams.err = err.file();
  streams.in = in.file();
  batch_run r;
  r.exit_status = batch(streams);
  r.out = out.text();
  r.err = err.text();
  return r;
}

}  // namespace

batch_run run_whole_batch(const batch::options& options, files::file_env& env,
                          batch::stop_control& control, const std::string& input,
                          const batch::scheduler_settings& settings) {
  return captured_batch(input, [&](const batch::streams& streams) {
    return batch::clean_all(options, env, streams, control, settings);
  });
}

batch_run run_batch_main(const std::vector<std::string>& arguments, files::file_env& env,
                         batch::stop_control& control, const std::string& input) {
  return captured_batch(input, [&](const batch::streams& streams) {
    return batch::batch_main(arguments, env, streams, control);
  });
}

batch_run run_whole_batch(const batch::options& options, files::file_env& env,
                          const std::string& input) {
  // For callers that never stop the batch: the control lives just for this call.
  batch::stop_control control;
  return run_whole_batch(options, env, control, input);
}

}  // namespace rcdrop::test
