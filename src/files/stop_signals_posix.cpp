// The POSIX seam's stop signals and the files they remove.
//
// A program that takes the stop signals itself (take_stop_requests) has them
// blocked on every thread and waited for on a thread of the seam's: the
// first only tells the program, the next removes the files not committed and
// ends the process. Files are named and unnamed under a shared hold of a gate
// that the clean-up takes whole, so that no worker is half way through.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "files/posix_files.h"

namespace rcdrop::files::posix_detail {

namespace {

// Names of uncommitted files, where a signal handler can remove them: a run
// interrupted while writing leaves the previous output and no stray file.
// Fixed slots of plain bytes, since a handler may not allocate or lock; one
// for each file that a program's threads can have under way at once
// (max_files_under_way).
constexpr int pending_slots = max_files_under_way;
constexpr std::size_t pending_path_size = 4096;
char pending_paths[pending_slots][pending_path_size];
int pending_folders[pending_slots];
// Lock-free, so that a handler may read them; atomic, since one thread frees
// its slot while another looks for a free one.
std::atomic<int> pending_used[pending_slots];
static_assert(std::atomic<int>::is_always_lock_free, "slots a signal handler reads");
std::once_flag handlers_installed;

// The signals that end a run and can be caught.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void fill_stop_signals(sigset_t& set) {
  sigemptyset(&set);
  for (int signal_number : stop_signals) sigaddset(&set, signal_number);
}

// Async-signal-safe: unlinkat() and the slots' lock-free flags only.
void remove_pending_files() {
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i].load(std::memory_order_acquire))
      ::unlinkat(pending_folders[i], pending_paths[i], 0);
  }
}

void restore_default_action(int signal_number) {
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  ::sigaction(signal_number, &act, nullptr);
}

extern "C" void remove_pending_and_reraise(int signal_number) {
  remove_pending_files();
  restore_default_action(signal_number);
  // Delivered once the handler returns, since the signal is blocked in it.
  ::raise(signal_number);
}

// Signals the process was told to ignore stay ignored.
void install_handlers() {
  for (int signal_number : stop_signals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = remove_pending_and_reraise;
    fill_stop_signals(act.sa_mask);  // one clean-up at a time
    ::sigaction(signal_number, &act, nullptr);
  }
}

// Set once a program takes its stop signals itself: they are then blocked on
// every thread for good, and a hold need not block them again.
std::atomic<bool> signals_taken{false};

// Taken shared while a file and its slot come or go, and whole by the
// clean-up of a program that takes its stop signals itself.
std::shared_mutex& naming_gate() {
  static std::shared_mutex gate;
  return gate;
}

}  // namespace

stop_signals_held::stop_signals_held() {
  if (!signals_taken.load(std::memory_order_acquire)) {
    sigset_t set;
    fill_stop_signals(set);
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
  }
  naming_gate().lock_shared();
}

stop_signals_held::~stop_signals_held() {
  naming_gate().unlock_shared();
  // A signal that came meanwhile is delivered here, and finds the slots
  // as they now are.
  if (held_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int register_pending(int folder, const std::string& path) {
  if (path.size() >= pending_path_size) return -1;
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (int i = 0; i < pending_slots; ++i) {
    if (pending_used[i].load(std::memory_order_acquire)) continue;
    std::memcpy(pending_paths[i], path.c_str(), path.size() + 1);
    pending_folders[i] = folder;
    pending_used[i].store(1, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_pending(int& slot) {
  if (slot < 0) return;
  pending_used[slot].store(0, std::memory_order_release);
  slot = -1;
}

namespace {

// The stop signals of a program that takes them itself: waited for on a
// thread of their own, never in a handler.
struct stop_taker {
  stop_request_handler handler;
  void* context;
  sigset_t signals;
};

[[noreturn]] void remove_pending_and_end(int signal_number) {
  // Never let go: no file is named or unnamed from here on.
  naming_gate().lock();
  remove_pending_files();
  restore_default_action(signal_number);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // a signal whose default is to go on
}

void wait_for_stop_signals(stop_taker taker) {
  bool asked = false;
  for (;;) {
    int signal_number = 0;
    if (::sigwait(&taker.signals, &signal_number) != 0) continue;
    if (asked) remove_pending_and_end(signal_number);
    asked = true;
    taker.handler(taker.context);
  }
}

}  // namespace

void install_stop_handlers() { std::call_once(handlers_installed, install_handlers); }

status take_stop_signals(stop_request_handler handler, void* context) {
  static std::once_flag taken;
  status result = stg_e_invalidfunction;
  std::call_once(taken, [&] {
    stop_taker taker{handler, context, {}};
    sigemptyset(&taker.signals);
    // Signals the process was told to ignore stay ignored: a blocked one
    // would be kept for sigwait instead.
    for (int signal_number : stop_signals) {
      struct sigaction old {};
      if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        sigaddset(&taker.signals, signal_number);
    }
    if (::pthread_sigmask(SIG_BLOCK, &taker.signals, nullptr) != 0) return;
    try {
      std::thread(wait_for_stop_signals, taker).detach();
    } catch (...) {
      ::pthread_sigmask(SIG_UNBLOCK, &taker.signals, nullptr);
      return;
    }
    // No handlers: every thread made from here on has the signals blocked.
    std::call_once(handlers_installed, [] {});
    signals_taken.store(true, std::memory_order_release);
    result = s_ok;
  });
  return result;
}

}  // namespace rcdrop::files::posix_detail
