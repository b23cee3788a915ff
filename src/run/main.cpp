/*
 * Prepares the process, then returns the tool's result as exit status.
 */
#include <cstdio>

#include "run/platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  rcdrop::run::prepare_process();
  return rcdrop::run::run_tool(argc, argv, rcdrop::files::default_env(), stdout);
}
