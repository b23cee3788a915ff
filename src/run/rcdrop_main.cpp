/*
 * Carries a run from its arguments to its printed text. A bad command line or a target set that
 * cannot be made prints one message and ends the run before the workbook is touched. From then on,
 * failures travel in the workbook_result, and an exception becomes an empty one, so write_run_text
 * is reached either way.
 */
#include "run/rcdrop_main.h"

#include <cstring>
#include <string>

#include "run/clean_workbook.h"
#include "run/platform.h"
#include "run/text_sink.h"
#include "run/workbook_text.h"
#include "type_table.h"

namespace rcdrop::run {

namespace {

bool is_delete_all_switch(const char* argument) {
  return std::strlen(argument) == 2 && argument[0] == '/' &&
         (argument[1] == 'd' || argument[1] == 'D');
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, rcdrop_options& out, run_message& ends) {
  out = rcdrop_options();
  if (argc < 2) {
    ends = run_message::usage;
    return false;
  }
  // Set before the length test, because the invalid_path message names the argument.
  out.typed_input = argv[1];
  // Counts bytes, not characters: 260 pass, 261 end the run.
  if (std::strlen(out.typed_input) > max_input_path_length) {
    ends = run_message::invalid_path;
    return false;
  }
  out.delete_all = argc >= 3 && is_delete_all_switch(argv[2]);
  return true;
}

int rcdrop_main(int argc, const char* const* argv, files::file_env& env, std::FILE* out,
                const rcdrop_places& places) {
  text_sink text(out);
  rcdrop_options options;
  run_message ended = run_message::none;
  if (!parse_command_line(argc, argv, options, ended)) {
    print_message(text, ended, options.typed_input);
    return 0;
  }
  type_table targets;
  if (!make_target_set(options.delete_all, env, places.list_file, targets)) {
    print_message(text, run_message::list_file_not_found);
    return 0;
  }
  // The job holds a reference to targets, which must outlive it.
  workbook_job job{options.typed_input, std::string(),       places.output_file, targets,
                   options.delete_all,  partial_output::keep};
  // Should the path not be made, the copy is abandoned before it starts: the
  // report follows, with nothing in it.
  workbook_result result;
  try {
    job.input_path = storage_path_of_input(options.typed_input);
    result = clean_workbook(job, env);
  } catch (...) {
    result = workbook_result();
  }
  write_run_text(job, result, text);
  return 0;
}

}  // namespace rcdrop::run
