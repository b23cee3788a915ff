// rcdrop-batch's story, what its main calls: the command line read into
// options, the answers that end it before any batch (help, version, a
// command line in error), the stop signals taken, and the batch cleaned.
// The process's edges (its arguments, standard streams and file system)
// come in, so that a test drives a whole batch as the program runs it.
#pragma once

#include <string>
#include <vector>

#include "batch/scheduler.h"
#include "files/file_env.h"

namespace rcdrop::batch {

// arguments: those after the program's name (run::program_arguments).
// --help and --version print to to.out, a command line in error to to.err.
// Before it starts any thread, the env is asked to take the stop signals
// (file_env::take_stop_requests): the first stops the batch through
// control, the next ends the process. Returns the exit status: 0 and 1 as
// clean_all says, 2 for a command line in error or a list file that
// cannot be read.
int batch_main(const std::vector<std::string>& arguments, files::file_env& env, const streams& to,
               stop_control& control);

}  // namespace rcdrop::batch
