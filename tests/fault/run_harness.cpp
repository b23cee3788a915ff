/*
 * Runs the tool inside the test process on files in the current directory and turns what it leaves
 * behind into values a test can compare. A run writes the input and list file, calls the tool with
 * its text going to a temporary stream, then reads back that text, the input and the output tree.
 * The text can then go through a strict parser that takes its tables apart. File names are
 * relative, so a scratch directory must be made before the run and outlive it. A file that cannot
 * be written throws, while a document or report that does not parse gives false.
 */
#include "run_harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "run/run.h"
#include "storage/compound_file.h"

namespace rcdrop::test {

using namespace rcdrop::run;

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just as an empty file does; file_exists
// tells the two apart.
std::string read_file(const std::string& path) {
  std::string s;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) s.append(chunk, n);
  std::fclose(f);
  return s;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close is tested first so that it runs even after a short write. It also flushes the
  // buffer, so a full disk may show only here.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

// Looks at the name itself without following a link, so a dangling symbolic link counts as
// existing. An error while looking counts as absent.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

scratch_dir::scratch_dir() {
  // mkdtemp overwrites the six X's in place, so the template must be a writable string.
  std::string templ = (fs::temp_directory_path() / "rcdrop-fault-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

// Leaves the directory before removing it. The error_code forms keep a failed cleanup from
// throwing out of the destructor.
scratch_dir::~scratch_dir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

namespace {

std::string key_of(const std::u16string& name) {
  std::string s;
  for (char16_t c : name) {
    if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      s += buf;
    }
  }
  return s;
}

}  // namespace

// Walks the tree with a stack of storages still to be listed instead of recursion. The visiting
// order does not matter, since the map sorts by path. On false, out may hold the elements read so
// far.
bool read_tree(const std::string& path, element_tree& out) {
  using namespace storage;
  out.clear();
  std::unique_ptr<input_document> doc;
  if (failed(open_storage(path, doc))) return false;
  struct pending {
    entry_id id;
    std::string prefix;
  };
  std::vector<pending> todo{{doc->root(), ""}};
  while (!todo.empty()) {
    // Copied, not referenced: the pop and the pushes below would leave a reference dangling.
    pending p = todo.back();
    todo.pop_back();
    std::vector<entry_id> kids;
    if (failed(doc->children(p.id, kids))) return false;
    for (entry_id kid : kids) {
      const entry_info& info = doc->info(kid);
      std::string key = p.prefix + key_of(info.name);
      if (info.kind != entry_kind::stream) {
        out[key] = "<storage>";
        todo.push_back({kid, key + "/"});
        continue;
      }
      std::unique_ptr<input_stream> s;
      if (failed(doc->open_stream(kid, s))) return false;
      std::string bytes(static_cast<std::size_t>(info.size), '\0');
      // An empty stream is stored without a read; for the others a short read fails the whole
      // tree.
      if (!bytes.empty() &&
          s->read(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != bytes.size()) {
        return false;
      }
      out[key] = std::move(bytes);
    }
  }
  return true;
}

// Reads the script's output to its end before pclose, whose nonzero exit status is the sign of a
// refused file.
bool read_tree_with_olefile(const std::string& path, element_tree& out) {
  out.clear();
  const std::string script = std::string(RCDROP_SOURCE_DIR) + "/tests/fault/olefile_tree.py";
  const std::string command = std::string(RCDROP_PYTHON) + " '" + script + "' '" + path + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  std::string text;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) text.append(chunk, n);
  if (::pclose(p) != 0) return false;
  // One line per element: path, a tab, then the bytes in hex or "<storage>".
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::string value = line.substr(tab + 1);
    if (value != "<storage>") {
      std::string bytes;
      // Two hex digits make one byte: "6578" becomes "ex".
      for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
      }
      value = bytes;
    }
    out[line.substr(0, tab)] = value;
  }
  return true;
}

namespace {

// Reads table lines from at until an empty line, a heading ending in a colon or the end of the
// text, and leaves at on that line. An empty table is accepted and adds nothing.
bool parse_table(const std::vector<std::string>& lines, std::size_t& at, std::set<int>& out) {
  // Kept across lines, so values must rise strictly through the whole table and a duplicate is
  // refused. Starting at -1 lets 00 come first.
  int last = -1;
  while (at < lines.size() && !lines[at].empty() && lines[at].back() != ':') {
    const std::string& l = lines[at];
    // "XX" then " XX" up to 20 entries; every line but the last holds 20.
    if ((l.size() + 1) % 3 != 0) return false;
    // n entries take 3n - 1 characters: "09 0A EB" has 8, and (8 + 1) / 3 gives 3.
    std::size_t entries = (l.size() + 1) / 3;
    if (entries > 20) return false;
    for (std::size_t i = 0; i < entries; ++i) {
      if (i > 0 && l[3 * i - 1] != ' ') return false;
      std::string hex = l.substr(3 * i, 2);
      if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
      int v = std::stoi(hex, nullptr, 16);
      if (v <= last) return false;
      last = v;
      out.insert(v);
    }
    ++at;
    // A line of fewer than 20 entries must be the table's last.
    if (entries < 20 && at < lines.size() && !lines[at].empty() && lines[at].back() != ':') {
      return false;
    }
  }
  return true;
}

}  // namespace

// Goes through the lines once, in the fixed order of the report. For example, "sheet error." then
// "read biff error." before "record:" gives that message and sets failed.
bool parse_report(const std::string& text, run_report& out) {
  out = run_report{};
  // Without a final newline the last line would never be pushed below, so such text is refused
  // here.
  if (text.empty() || text.back() != '\n') return false;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::size_t at = 0;
  const std::string transfer = "transfer error: ";
  while (at < lines.size() && lines[at].rfind(transfer, 0) == 0) {
    out.not_transferred.push_back(lines[at++].substr(transfer.size()));
  }
  const std::size_t message_start = at;
  while (at < lines.size() && lines[at] != "record:" && lines[at] != "read biff error.") {
    // At most two message lines are accepted before the headings.
    if (at - message_start >= 2) return false;
    out.message += lines[at++] + "\n";
  }
  if (at < lines.size() && lines[at] == "read biff error.") {
    out.failed = true;
    ++at;
  }
  if (at >= lines.size() || lines[at++] != "record:") return false;
  if (!parse_table(lines, at, out.seen)) return false;
  if (at >= lines.size() || !lines[at++].empty()) return false;
  if (at < lines.size() && lines[at] == "target:") {
    out.has_target = true;
    ++at;
    if (!parse_table(lines, at, out.target)) return false;
    if (at >= lines.size() || !lines[at++].empty()) return false;
  }
  if (at >= lines.size() || lines[at++] != "deleted:") return false;
  if (!parse_table(lines, at, out.deleted)) return false;
  // Lines left over after the deleted table make the report invalid.
  return at == lines.size();
}

// The harness writes its own files without env, so a fault_env passed in counts only the calls
// made by the tool.
run_result run_in_current_dir(files::file_env& env, const std::string& input,
                              const std::string* list, bool delete_all) {
  write_file("in.xls", input);
  std::error_code ec;
  fs::remove("rcdrop.ini", ec);
  if (list) write_file("rcdrop.ini", *list);
  // An output left by an earlier run must go, or output_exists would be true without this run
  // having made it.
  fs::remove(output_file_name, ec);

  std::FILE* out = std::tmpfile();
  if (!out) throw std::runtime_error("tmpfile failed");
  // Without "/d" the third entry is null and the count is 2, so the list ends with a null pointer
  // either way.
  const char* argv[] = {"rcdrop", "in.xls", delete_all ? "/d" : nullptr, nullptr};
  run_tool(delete_all ? 3 : 2, argv, env, out);

  run_result r;
  std::fflush(out);
  std::rewind(out);
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) r.text.append(chunk, n);
  std::fclose(out);
  r.input_after = read_file("in.xls");
  r.output_exists = file_exists(output_file_name);
  if (r.output_exists) r.output_opens = read_tree(output_file_name, r.output);
  return r;
}

}  // namespace rcdrop::test
