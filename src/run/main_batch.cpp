#include <cstdio>
#include <string>

#include "run/batch_options.h"
#include "run/batch_platform.h"
#include "run/batch_run.h"
#include "run/messages.h"
#include "run/platform.h"

#ifndef RCDROP_VERSION
#error "RCDROP_VERSION must name the version"
#endif

namespace run = rcdrop::run;

namespace {

void stop_batch(void* control) { static_cast<run::batch_control*>(control)->request_stop(); }

}  // namespace

int main(int argc, char** argv) {
  run::prepare_process();
  run::prepare_batch_input();
  run::batch_options options;
  std::string error;
  switch (run::parse_batch_arguments(run::batch_arguments(argc, argv), options, error)) {
    case run::batch_command::help:
      std::fputs(run::batch_usage, stdout);
      return 0;
    case run::batch_command::version:
      std::printf("rcdrop-batch %s\n", RCDROP_VERSION);
      return 0;
    case run::batch_command::usage_error:
      std::fprintf(stderr, "rcdrop-batch: %s\nTry 'rcdrop-batch --help'.\n",
                   run::printable_text(error).c_str());
      return 2;
    case run::batch_command::run:
      break;
  }
  options.expand = run::expand_wildcards;
  // Before any other thread: the first stop signal lets the batch end in
  // good order, the next ends it at once. Where the env cannot take them,
  // the first ends it at once, as it ends rcdrop, no temporary left.
  static run::batch_control control;
  rcdrop::files::file_env& env = rcdrop::files::default_env();
  static_cast<void>(env.take_stop_requests(stop_batch, &control));
  run::batch_streams streams;
  streams.out = stdout;
  streams.err = stderr;
  streams.in = stdin;
  streams.progress = run::error_is_terminal();
  return run::run_batch(options, env, streams, control);
}
