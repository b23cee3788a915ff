#include "batch/places.h"

#include <utility>

namespace rcdrop::batch {

using files::held_folder;
using files::path_facts;
using files::path_kind;

std::shared_ptr<held_folder> output_folders::find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = held_.find(key);
  return at == held_.end() ? nullptr : at->second;
}

void output_folders::keep(const std::string& key, std::shared_ptr<held_folder> folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    if (held_.count(key) != 0) return;  // another worker's, the same folder
    order_.push_back(key);
    held_[key] = std::move(folder);
    if (order_.size() > most) {
      held_.erase(order_.front());
      order_.pop_front();
    }
  } catch (...) {
    // Not kept: it is only reached and made again.
    held_.erase(key);
    if (!order_.empty() && order_.back() == key) order_.pop_back();
  }
}

placed_env::placed_env(files::file_env& base, const found_workbook& input, std::string output,
                       const std::string& out_dir, path_style style, output_folders& made)
    : forwarding_env(base), base_(base), input_(input), output_(std::move(output)),
      out_dir_(out_dir), style_(style), made_(made) {}

status placed_env::reach_input() {
  if (input_tried_) return input_status_;
  input_tried_ = true;
  input_status_ = stg_e_pathnotfound;
  const std::string& path = input_.path;
  if (input_.given_end > path.size()) return input_status_;
  std::unique_ptr<held_folder> folder;
  status s = base_.hold_folder(path.substr(0, input_.given_end), folder);
  if (failed(s)) return input_status_ = s;
  std::vector<path_part> parts = parts_of_path(path.substr(input_.given_end), style_);
  if (parts.empty()) return input_status_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::unique_ptr<held_folder> next;
    s = folder->enter(parts[i].name, false, next);
    if (failed(s)) return input_status_ = s;
    folder = std::move(next);
    found_modes_.push_back({input_.given_end + parts[i].end, folder->permissions()});
  }
  // Still the folder the search found, or the workbook is no longer there.
  if (!input_.folder_known || !(folder->identity() == input_.folder)) return input_status_;
  input_folder_ = std::move(folder);
  input_name_ = std::move(parts.back().name);
  return input_status_ = s_ok;
}

// The mode of the input's folder whose path ends at end: one the search
// found, or one of the folder given (looked up as given).
std::uint32_t placed_env::mirrored_mode(std::size_t end) {
  for (const auto& [at, mode] : found_modes_) {
    if (at == end) return mode;
  }
  std::unique_ptr<held_folder> given;
  if (!failed(base_.hold_folder(input_.path.substr(0, end), given))) return given->permissions();
  return 0777;
}

status placed_env::reach_output(bool make) {
  if (output_at_ != nullptr) return s_ok;
  status s = reach_input();
  if (failed(s)) return s;
  if (out_dir_.empty()) {
    output_name_ = output_beside(input_name_);
    output_at_ = input_folder_.get();
    output_made_ = true;
    return s_ok;
  }
  return reach_under_out_dir(make);
}

// From the deepest folder the batch has made on the way, the rest reached
// (and, with make, made and kept) part by part.
status placed_env::reach_under_out_dir(bool make) {
  const std::vector<path_part> parts = parts_of_path(input_.path, style_);
  std::vector<std::size_t> below;  // the parts under out_dir, ".." left out
  std::vector<std::string> keys{std::string()};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].name == "..") continue;
    below.push_back(i);
    keys.push_back(keys.back() + "/" + parts[i].name);
  }
  std::size_t level = keys.size();
  std::shared_ptr<held_folder> folder;
  while (level > 0 && folder == nullptr) folder = made_.find(keys[--level]);
  status s = s_ok;
  if (folder == nullptr) {
    std::unique_ptr<held_folder> top;
    s = base_.hold_folder(out_dir_, top);
    if (failed(s) && make && !failed(base_.make_folders(out_dir_)))
      s = base_.hold_folder(out_dir_, top);
    if (failed(s)) return s;
    folder = std::move(top);
    made_.keep(keys[0], folder);  // there: a making would only hold it
  }
  const bool all_made = make || level + 1 == keys.size();
  for (; level + 1 < keys.size(); ++level) {
    const path_part& part = parts[below[level]];
    if (make) {
      s = folder->make_folder(part.name, mirrored_mode(part.end));
      if (failed(s)) return s;
    }
    std::unique_ptr<held_folder> next;
    s = folder->enter(part.name, false, next);
    if (failed(s)) return s;
    folder = std::move(next);
    if (make) made_.keep(keys[level + 1], folder);
  }
  output_name_ = output_beside(parts.back().name);
  output_folder_ = std::move(folder);
  output_at_ = output_folder_.get();
  output_made_ = all_made;
  return s_ok;
}

status placed_env::look_at_output(files::name_facts& out) {
  out = files::name_facts();
  if (failed(reach_output(false))) return s_ok;
  const status s = output_at_->look_at_name(output_name_, out);
  seen_ = out;
  seen_at_ = output_at_;
  if (!output_made_) {
    // Reached again, its folders made, when the output is made; looked at
    // again there.
    seen_at_ = nullptr;
    output_at_ = nullptr;
    output_folder_.reset();
  }
  return s;
}

status placed_env::examine(const std::string& path) {
  if (path != input_.path) return base_.examine(path);
  std::unique_ptr<files::readable_file> file;
  return open_readable(path, file);
}

status placed_env::open_readable(const std::string& path,
                                 std::unique_ptr<files::readable_file>& out) {
  out.reset();
  if (path != input_.path) return base_.open_readable(path, out);
  const status s = reach_input();
  if (failed(s)) return s;
  return input_folder_->open_readable(input_name_, out);
}

status placed_env::create_writable(const std::string& path, std::uint32_t permissions,
                                   std::unique_ptr<files::writable_file>& out) {
  out.reset();
  if (path != output_) return base_.create_writable(path, permissions, out);
  const status s = reach_output(true);
  if (failed(s)) return s;
  // What the look found holds only for the folder it was taken in.
  if (seen_at_ != output_at_) return output_at_->create_writable(output_name_, permissions, out);
  return output_at_->create_writable_seen(output_name_, permissions, seen_, out);
}

}  // namespace rcdrop::batch
