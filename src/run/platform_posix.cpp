#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "run/messages.h"
#include "run/platform.h"

namespace rcdrop::run {

// The file system takes bytes: the argument reaches it as typed.
std::string storage_path_of_input(const char* typed_argument) { return typed_argument; }

std::string printable_argument(const char* typed_argument) {
  return printable_text(typed_argument);
}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

void prepare_process() {
  // open returns the lowest free number, so each closed one is filled in turn.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit then fails (EFBIG) and is a full medium,
  // reported as such, instead of ending the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace rcdrop::run
