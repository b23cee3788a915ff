#include <fcntl.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
#if defined(__GLIBC__) && defined(M_TRIM_THRESHOLD)
  // A workbook's buffers, freed, stay with the process for the next one
  // instead of going back to the system and being asked for again (a call
  // for each, and their pages touched anew): up to 8 MiB of a thread's heap
  // is kept. A fixed threshold also keeps blocks of 128 KiB and more apart,
  // mapped and unmapped on their own, so that large workbooks hold no more
  // than before.
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

}  // namespace rcdrop::run
