// What the POSIX file seam's files share: the registry of files held for
// reading and the map of errno values, the hold of the stop signals around a
// file's name and its pending slot, and the creation of the file that commit
// puts in place. Included only by file_env_posix.cpp, writable_file_posix.cpp
// and stop_signals_posix.cpp.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "files/file_env.h"

namespace rcdrop::files::posix_detail {

// Guards the registry of files held for reading, and the taking of a pending
// slot.
std::mutex& registry_mutex();

// Whether path reaches a file held for reading; stat follows links, so a
// link to a held file counts as that file.
bool reaches_held(const std::string& path);

status status_of_errno(int err, status fallback);

// Holds the stop signals back for its life: a file made under a name and the
// entry of that name in the slots come into being together, and go together,
// for any signal that could end the process in between.
class stop_signals_held {
 public:
  stop_signals_held();
  ~stop_signals_held();
  stop_signals_held(const stop_signals_held&) = delete;
  stop_signals_held& operator=(const stop_signals_held&) = delete;

 private:
  sigset_t previous_;
  bool held_ = false;
};

// Returns the slot, or -1 when none is free or the path does not fit (the
// file is then only not removed on a signal). Called with the stop signals
// held.
int register_pending(const std::string& path);
void unregister_pending(int& slot);

// Installs, once, the handlers that remove the pending files on a stop
// signal; called before any file of ours exists.
void install_stop_handlers();

// The env's take_stop_requests: the stop signals blocked on every thread and
// waited for on a thread of their own.
status take_stop_signals(stop_request_handler handler, void* context);

// Creates the file that commit puts at path, with the read and write bits of
// mode: unnamed where the file system can make one, under a temporary name
// beside path otherwise. replaces: something stands at path now.
status create_replacement(const std::string& path, mode_t mode, bool replaces,
                          std::unique_ptr<writable_file>& out);

}  // namespace rcdrop::files::posix_detail
