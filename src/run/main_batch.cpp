#include <cstdio>

#include "run/batch_options.h"
#include "run/batch_platform.h"
#include "run/batch_run.h"
#include "run/platform.h"

#ifndef RCDROP_VERSION
#error "RCDROP_VERSION must name the version"
#endif

namespace {

void stop_batch(void* control) { static_cast<rcdrop::batch_control*>(control)->request_stop(); }

}  // namespace

int main(int argc, char** argv) {
  rcdrop::prepare_process();
  rcdrop::prepare_batch_input();
  rcdrop::batch_options options;
  std::string error;
  switch (rcdrop::parse_batch_arguments(rcdrop::batch_arguments(argc, argv), options, error)) {
    case rcdrop::batch_command::help:
      std::fputs(rcdrop::batch_usage, stdout);
      return 0;
    case rcdrop::batch_command::version:
      std::printf("rcdrop-batch %s\n", RCDROP_VERSION);
      return 0;
    case rcdrop::batch_command::usage_error:
      std::fprintf(stderr, "rcdrop-batch: %s\nTry 'rcdrop-batch --help'.\n", error.c_str());
      return 2;
    case rcdrop::batch_command::run:
      break;
  }
  options.expand = rcdrop::expand_wildcards;
  // Before any other thread: the first stop signal lets the batch end in
  // good order, the next ends it at once.
  static rcdrop::batch_control control;
  rcdrop::storage::file_env& env = rcdrop::storage::default_env();
  env.take_stop_requests(stop_batch, &control);
  rcdrop::batch_streams streams;
  streams.out = stdout;
  streams.err = stderr;
  streams.in = stdin;
  streams.progress = rcdrop::error_is_terminal();
  return rcdrop::run_batch(options, env, streams, control);
}
