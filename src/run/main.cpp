/*
 * Prepares the process before rcdrop_main opens any file or prints.
 */
#include <cstdio>

#include "run/platform.h"
#include "run/rcdrop_main.h"

int main(int argc, char** argv) {
  rcdrop::run::prepare_process();
  return rcdrop::run::rcdrop_main(argc, argv, rcdrop::files::default_env(), stdout);
}
