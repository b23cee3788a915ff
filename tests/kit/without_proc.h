// Children of a test that run without /proc: in a mount namespace of their
// own, over an empty /proc. The POSIX seam then cannot link an unnamed output
// in through /proc/self/fd, so outputs go under a temporary name, and files
// are reopened by name after their type is checked.
#pragma once

#include <functional>

namespace rcdrop::test {

// The exit status of a child that could not hide /proc.
constexpr int no_namespace = 121;

// In a child of the test: its own mount namespace, an empty /proc mounted in
// it. False where the system grants no namespace (no privilege for one).
bool hide_proc();

// Whether a child that hides /proc then passes check (returns 0 from it).
bool passes_without_proc(const std::function<int()>& check);

// Whether a child can hide /proc here, asked once: /proc/self/fd is gone in
// it.
bool can_hide_proc();

}  // namespace rcdrop::test
