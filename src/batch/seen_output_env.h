// One workbook's env in a batch: the creation of its output takes what the
// scheduler's look at the output's name found, so that the name is looked at
// once before the commit (which still refuses a target that is an input).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "files/file_env.h"

namespace rcdrop::batch {

class seen_output_env final : public files::forwarding_env {
 public:
  // output and seen outlive the env.
  seen_output_env(files::file_env& base, const std::string& output, const files::name_facts& seen)
      : forwarding_env(base), output_(output), seen_(seen) {}

  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override {
    if (path != output_) return target().create_writable(path, permissions, out);
    return target().create_writable_seen(path, permissions, seen_, out);
  }

 private:
  const std::string& output_;
  const files::name_facts& seen_;
};

}  // namespace rcdrop::batch
