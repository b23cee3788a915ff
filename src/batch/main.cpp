#include <cstdio>

#include "batch/batch_main.h"
#include "batch/platform.h"
#include "run/platform.h"

int main(int argc, char** argv) {
  rcdrop::run::prepare_process();
  rcdrop::batch::prepare_standard_input();
  // For the whole process: the stop signals' thread may reach it at any time.
  static rcdrop::batch::stop_control control;
  rcdrop::batch::streams streams;
  streams.out = stdout;
  streams.err = stderr;
  streams.in = stdin;
  streams.progress = rcdrop::batch::error_is_terminal();
  return rcdrop::batch::batch_main(rcdrop::run::program_arguments(argc, argv),
                                   rcdrop::files::default_env(), streams, control);
}
