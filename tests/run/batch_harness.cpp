/*
 * Drives both tools inside the test process so that their results can be compared. The single run
 * builds a fresh file system in memory and keeps only the report and the one output it finds
 * there; the batch works in the caller's environment, which stays open to checks afterwards.
 */
#include "batch_harness.h"

#include <cstdio>

#include "files/memory_env.h"
#include "kit/capture.h"
#include "run/run.h"
#include "run/target_list.h"

namespace rcdrop::test {

single_run run_rcdrop(const std::string& shown_path, const bytes* workbook,
                      const std::string* list) {
  files::memory_env env;
  if (workbook != nullptr) env.put(shown_path, workbook->data(), workbook->size());
  if (list != nullptr) env.put(run::target_list_name, *list);
  captured_output printed;
  // With a list, argv[2] is already the closing null and the count is 2; without one, /d stands
  // there and the count is 3.
  const char* argv[] = {"rcdrop", shown_path.c_str(), list ? nullptr : "/d", nullptr};
  run::run_tool(list ? 2 : 3, argv, env, printed.file());
  single_run r;
  r.report = printed.text();
  if (const files::memory_env::contents* c = env.find(run::output_file_name)) {
    r.has_output = true;
    r.output = *c;
  }
  return r;
}

batch_run run_whole_batch(const run::batch_options& options, files::file_env& env,
                          run::batch_control& control, const std::string& input) {
  captured_output out;
  captured_output err;
  captured_output in;
  std::fwrite(input.data(), 1, input.size(), in.file());
  // Writing left the position at the end; without this the batch would read nothing.
  std::rewind(in.file());
  run::batch_streams streams;
  streams.out = out.file();
  streams.err = err.file();
  streams.in = in.file();
  batch_run r;
  r.exit_status = run::run_batch(options, env, streams, control);
  r.out = out.text();
  r.err = err.text();
  return r;
}

batch_run run_whole_batch(const run::batch_options& options, files::file_env& env,
                          const std::string& input) {
  run::batch_control control;
  return run_whole_batch(options, env, control, input);
}

}  // namespace rcdrop::test
