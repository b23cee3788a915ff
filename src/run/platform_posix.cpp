#include "run/platform.h"

namespace rcdrop {

// The file system takes bytes: the argument reaches it as typed.
std::string storage_path_of_input(const char* typed_argument) { return typed_argument; }

}  // namespace rcdrop
