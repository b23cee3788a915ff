#include "batch/find.h"

#include <algorithm>
#include <utility>

namespace rcdrop::batch {

namespace {

using files::folder_entry;
using files::path_facts;
using files::path_kind;

class finder {
 public:
  finder(const find_settings& settings, files::file_env& env, std::vector<found_workbook>& out)
      : settings_(settings), env_(env), out_(out) {}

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
      if (matches.empty()) out_.push_back({path, path_facts()});
      for (const std::string& match : matches) one_path(match);
      return;
    }
    one_path(path);
  }

 private:
  void one_path(const std::string& path) {
    path_facts facts;
    if (failed(env_.describe(path, facts))) facts = path_facts();
    if (facts.kind == path_kind::folder) {
      search(path);
    } else {
      out_.push_back({path, facts});
    }
  }

  // Depth first without recursion: a deep tree costs memory, not stack.
  void search(const std::string& top) {
    struct level {
      std::string folder;
      std::vector<folder_entry> entries;
      std::size_t next = 0;
    };
    std::vector<level> levels;
    auto enter = [&](const std::string& folder) {
      level l;
      l.folder = folder;
      if (failed(env_.list_folder(folder, l.entries))) {
        out_.push_back({folder, path_facts()});  // a folder that cannot be read
        return;
      }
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
      if (facts.kind == path_kind::file) out_.push_back({path, facts});
    }
  }

  void read_standard_input() {
    if (settings_.in == nullptr) return;
    const int end = settings_.nul_separated ? '\0' : '\n';
    std::string path;
    for (int c; !stopped() && (c = std::getc(settings_.in)) != EOF;) {
      if (c != end) {
        path += static_cast<char>(c);
        continue;
      }
      take_read(path);
      path.clear();
    }
    take_read(path);
  }

  void take_read(std::string& path) {
    if (!settings_.nul_separated && !path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) given_from_input(path);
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
  bool stdin_read_ = false;
};

}  // namespace

void find_workbooks(const std::vector<std::string>& paths, const find_settings& settings,
                    files::file_env& env, std::vector<found_workbook>& out) {
  out.clear();
  finder f(settings, env, out);
  for (const std::string& path : paths) f.given(path);
}

}  // namespace rcdrop::batch
