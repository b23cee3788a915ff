// Where one workbook of the batch is read and written, reached again when
// it is cleaned: the search's work is long done by then, and any folder of
// the paths may have been renamed or swapped for a link since.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "batch/find.h"
#include "batch/paths.h"
#include "files/file_env.h"

namespace rcdrop::batch {

// The folders under out_dir that the batch has made and holds, shared by its
// workers, so that the outputs of one folder's workbooks make and reach it
// once. Keyed by the parts below out_dir; a bounded number kept, the oldest
// let go first. A folder kept stays the one made, whatever comes to stand at
// its path: one removed meanwhile is not made again.
class output_folders {
 public:
  std::shared_ptr<files::held_folder> find(const std::string& key);
  void keep(const std::string& key, std::shared_ptr<files::held_folder> folder);

 private:
  static constexpr std::size_t most = 64;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<files::held_folder>> held_;
  std::deque<std::string> order_;  // keys, the oldest first
};

// The env through which the run opens one workbook and makes its output,
// by the paths it was given. The input is opened in its folder held: from
// the folder given (links followed, the user's choice), through the folders
// the search found, part by part, no link followed; and only when that
// folder is still the one the search found. The output is made in the same
// folder, or under out_dir (itself reached as given, links followed) in the
// folders that mirror the input's path, each reached and made there part by
// part, no link followed, and made with the mode of the input's folder it
// mirrors (less the umask), or found among the folders made for the batch.
// The output's name is looked at once: its creation takes what the look
// found in the same folder. Anything else is base's.
class placed_env final : public files::forwarding_env {
 public:
  placed_env(files::file_env& base, const found_workbook& input, std::string output,
             const std::string& out_dir, path_style style, output_folders& made);

  // What stands at the output's name (out.reached: a link at it followed);
  // kind missing when its folder is not there. Makes nothing.
  status look_at_output(files::name_facts& out);

  status examine(const std::string& path) override;
  status open_readable(const std::string& path,
                       std::unique_ptr<files::readable_file>& out) override;
  status create_writable(const std::string& path, std::uint32_t permissions,
                         std::unique_ptr<files::writable_file>& out) override;

 private:
  status reach_input();
  status reach_output(bool make);
  status reach_under_out_dir(bool make);
  std::uint32_t mirrored_mode(std::size_t end);

  files::file_env& base_;
  const found_workbook& input_;
  std::string output_;
  const std::string& out_dir_;
  path_style style_;
  output_folders& made_;

  bool input_tried_ = false;
  status input_status_ = s_ok;
  std::unique_ptr<files::held_folder> input_folder_;
  std::string input_name_;
  // The modes of the folders the search found, by where each ends in the path.
  std::vector<std::pair<std::size_t, std::uint32_t>> found_modes_;

  // The input's folder, or one of its own under out_dir.
  files::held_folder* output_at_ = nullptr;
  std::shared_ptr<files::held_folder> output_folder_;
  std::string output_name_;
  bool output_made_ = false;  // output_at_ reached with its folders made
  // The look at the output's name, and the folder it was taken in.
  files::name_facts seen_;
  const files::held_folder* seen_at_ = nullptr;
};

}  // namespace rcdrop::batch
