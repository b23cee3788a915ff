#include "kit/without_proc.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace rcdrop::test {

bool hide_proc() {
  // Private first, so that the empty /proc is not passed on to the parent's
  // namespace.
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

bool passes_without_proc(const std::function<int()>& check) {
  std::fflush(nullptr);  // a child must not write out the parent's buffered output
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(hide_proc() ? check() : no_namespace);
  int wstatus = 0;
  return pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) &&
         WEXITSTATUS(wstatus) == 0;
}

bool can_hide_proc() {
  static const bool can =
      passes_without_proc([] { return ::access("/proc/self/fd", F_OK) != 0 ? 0 : 1; });
  return can;
}

}  // namespace rcdrop::test
