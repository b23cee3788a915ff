#include "batch/find.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace rcdrop::batch {

namespace {

using files::folder_entry;
using files::path_facts;
using files::path_kind;

class finder {
 public:
  finder(const find_settings& settings, files::file_env& env, std::vector<found_workbook>& out,
         std::vector<input_problem>& problems)
      : settings_(settings), env_(env), out_(out), problems_(problems) {}

  bool stopped() const { return settings_.stop_requested && settings_.stop_requested(); }

  void given(const std::string& path) {
    if (stopped()) return;
    if (path == "-") {
      // Read once: a second "-" finds the input at its end.
      if (!stdin_read_) read_standard_input();
      stdin_read_ = true;
      return;
    }
    std::vector<std::string> matches;
    if (settings_.expand != nullptr && has_wildcard(path, settings_.style) &&
        settings_.expand(path, matches)) {
      if (matches.empty()) out_.push_back({path, path_facts(), 0, files::file_id(), false});
      for (const std::string& match : matches) one_path(match);
      return;
    }
    one_path(path);
  }

 private:
  void one_path(const std::string& path) {
    const std::size_t start = name_start(path, settings_.style);
    const std::string name = path.substr(start);
    found_workbook f{path, path_facts(), start, files::file_id(), false};
    if (name.empty() || name == "." || name == "..") {
      // A folder as written, a link to one too: the user's own choice.
      if (failed(env_.describe(path, f.facts))) f.facts = path_facts();
      if (f.facts.kind == path_kind::folder) {
        search(path);
      } else {
        out_.push_back(std::move(f));
      }
      return;
    }
    std::unique_ptr<files::held_folder> folder;
    if (failed(env_.hold_folder(path.substr(0, start), folder)) ||
        failed(folder->describe(name, false, f.facts))) {
      out_.push_back({path, path_facts(), start, files::file_id(), false});
      return;
    }
    if (f.facts.kind == path_kind::link) {
      // A link counts when it reaches a file; one to a folder is not
      // followed (a name of the folder's own, a separator at the end of it,
      // is).
      if (failed(folder->describe(name, true, f.facts))) f.facts = path_facts();
      if (f.facts.kind == path_kind::folder) f.facts = path_facts{path_kind::other, {}, 0};
    }
    if (f.facts.kind == path_kind::folder) {
      folder.reset();
      search(path);
      return;
    }
    f.folder = folder->identity();
    f.folder_known = true;
    out_.push_back(std::move(f));
  }

  // Depth first without recursion: a deep tree costs memory, not stack.
  void search(const std::string& top) {
    struct level {
      std::string folder;
      std::vector<folder_entry> entries;
      std::size_t next = 0;
      files::file_id identity;  // whatever is found in it is checked against
    };
    std::vector<level> levels;
    const std::size_t given_end = join_path(top, std::string(), settings_.style).size();
    auto enter = [&](const std::string& folder) {
      level l;
      l.folder = folder;
      path_facts facts;
      if (failed(env_.describe(folder, facts)) || facts.kind != path_kind::folder ||
          failed(env_.list_folder(folder, l.entries))) {
        // A folder that cannot be read (or is no longer one): the folder
        // given itself ends before the separator given_end counts.
        out_.push_back(
            {folder, path_facts(), std::min(given_end, folder.size()), files::file_id(), false});
        return;
      }
      l.identity = facts.identity;
      std::sort(l.entries.begin(), l.entries.end(),
                [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
      levels.push_back(std::move(l));
    };
    enter(top);
    while (!levels.empty() && !stopped()) {
      level& l = levels.back();
      if (l.next == l.entries.size()) {
        levels.pop_back();
        continue;
      }
      const folder_entry& e = l.entries[l.next++];
      const std::string path = join_path(l.folder, e.name, settings_.style);
      if (e.kind == path_kind::folder) {
        enter(path);  // l may move
        continue;
      }
      if ((e.kind != path_kind::file && e.kind != path_kind::link) || !is_workbook_name(e.name))
        continue;
      path_facts facts;
      if (failed(env_.describe(path, facts))) continue;
      // A link counts when it reaches a regular file; a file gone meanwhile
      // is no longer found.
      if (facts.kind == path_kind::file) out_.push_back({path, facts, given_end, l.identity, true});
    }
  }

  void read_standard_input() {
    if (settings_.in == nullptr) return;
    path_reader reader(settings_.nul_separated, settings_.style);
    std::vector<char> buffer(64 * 1024);
    std::vector<std::string> paths;
    for (;;) {
      std::size_t got = 0;
      const status s = env_.read_stream(settings_.in, buffer.data(), buffer.size(), got,
                                        [this] { return stopped(); });
      if (s == s_false) return;  // asked to stop: what was read is dropped
      if (failed(s) || got == 0) break;
      reader.feed(buffer.data(), got, paths, problems_);
      take_read(paths);
    }
    reader.finish(paths, problems_);
    take_read(paths);
  }

  void take_read(std::vector<std::string>& paths) {
    for (const std::string& path : paths) given_from_input(path);
    paths.clear();
  }

  // A "-" read from the input names a file of that name.
  void given_from_input(const std::string& path) {
    if (path == "-") {
      one_path(path);
    } else {
      given(path);
    }
  }

  const find_settings& settings_;
  files::file_env& env_;
  std::vector<found_workbook>& out_;
  std::vector<input_problem>& problems_;
  bool stdin_read_ = false;
};

}  // namespace

void find_workbooks(const std::vector<std::string>& paths, const find_settings& settings,
                    files::file_env& env, std::vector<found_workbook>& out,
                    std::vector<input_problem>& problems) {
  out.clear();
  problems.clear();
  finder f(settings, env, out, problems);
  for (const std::string& path : paths) f.given(path);
}

}  // namespace rcdrop::batch
