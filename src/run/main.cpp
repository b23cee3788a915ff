#include <cstdio>

#include "run/run.h"

int main(int argc, char** argv) {
  return rcdrop::run_tool(argc, argv, rcdrop::storage::default_env(), stdout);
}
