#include "batch/batch_main.h"

#include <cstdio>

#include "batch/command_line.h"
#include "batch/platform.h"
#include "run/messages.h"

#ifndef RCDROP_VERSION
#error "RCDROP_VERSION must name the version"
#endif

namespace rcdrop::batch {

namespace {

void stop_batch(void* control) { static_cast<stop_control*>(control)->request_stop(); }

}  // namespace

int batch_main(const std::vector<std::string>& arguments, files::file_env& env, const streams& to,
               stop_control& control) {
  options asked;
  std::string error;
  switch (parse_arguments(arguments, asked, error)) {
    case command::help:
      std::fputs(usage, to.out);
      return 0;
    case command::version:
      std::fprintf(to.out, "rcdrop-batch %s\n", RCDROP_VERSION);
      return 0;
    case command::usage_error:
      std::fprintf(to.err, "rcdrop-batch: %s\nTry 'rcdrop-batch --help'.\n",
                   run::printable_text(error).c_str());
      return 2;
    case command::clean:
      break;
  }
  asked.expand = expand_wildcards;
  // Before any other thread: the first stop signal lets the batch end in
  // good order, the next ends it at once. Where the env cannot take them,
  // the first ends it at once, as it ends rcdrop, no temporary left.
  static_cast<void>(env.take_stop_requests(stop_batch, &control));
  return clean_all(asked, env, to, control);
}

}  // namespace rcdrop::batch
