#include "run_harness.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "kit/documents.h"
#include "run/rcdrop_main.h"

namespace rcdrop::test {

namespace {

// Stops at a blank line, a heading or the end, leaving at there for the caller to check. An empty
// table succeeds; on false, out may be partly filled.
bool parse_table(const std::vector<std::string>& lines, std::size_t& at, std::set<int>& out) {
  int last = -1;
  while (at < lines.size() && !lines[at].empty() && lines[at].back() != ':') {
    const std::string& l = lines[at];
    // "XX" then " XX" up to 20 entries; every line but the last holds 20.
    if ((l.size() + 1) % 3 != 0) return false;
    // A row has no trailing space, so "09 0A" gives (5 + 1) / 3 = 2 entries.
    std::size_t entries = (l.size() + 1) / 3;
    if (entries > 20) return false;
    for (std::size_t i = 0; i < entries; ++i) {
      if (i > 0 && l[3 * i - 1] != ' ') return false;
      std::string hex = l.substr(3 * i, 2);
      if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
      int v = std::stoi(hex, nullptr, 16);
      // Values must strictly ascend across rows too, which rejects duplicates; starting from -1
      // lets 00 through.
      if (v <= last) return false;
      last = v;
      out.insert(v);
    }
    ++at;
    if (entries < 20 && at < lines.size() && !lines[at].empty() && lines[at].back() != ':') {
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_report(const std::string& text, run_report& out) {
  out = run_report{};
  // The loop below stores only lines ended by a newline, so an unfinished tail would otherwise
  // vanish unnoticed.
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
    // At most two message lines may precede the heading; a third fails.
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
  // No blank line closes the last table, so anything after it fails.
  return at == lines.size();
}

run_result run_in_current_dir(files::file_env& env, const bytes& input, const std::string* list,
                              bool delete_all) {
  namespace fs = std::filesystem;
  write_file("in.xls", input);
  std::error_code ec;
  fs::remove(run::target_list_name, ec);
  if (list) write_file(run::target_list_name, *list);
  fs::remove(run::output_file_name, ec);

  std::FILE* out = std::tmpfile();
  if (!out) throw std::runtime_error("tmpfile failed");
  const char* argv[] = {"rcdrop", "in.xls", delete_all ? "/d" : nullptr, nullptr};
  run::rcdrop_main(delete_all ? 3 : 2, argv, env, out);

  run_result r;
  std::fflush(out);
  std::rewind(out);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) r.text.append(chunk, n);
  std::fclose(out);
  r.input_after = read_file("in.xls");
  r.output_exists = file_exists(run::output_file_name);
  if (r.output_exists) {
    const document_tree tree = read_tree(run::output_file_name);
    r.output_opens = tree.whole();
    if (r.output_opens) r.output = tree.contents();
  }
  return r;
}

}  // namespace rcdrop::test
