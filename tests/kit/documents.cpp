/*
 * Writes compound documents from nested lists of elements and reads them back as flat maps from
 * path to bytes, so that a test can compare what went in with what came out. Writing goes through
 * the storage layer's output document and ends in a commit. Reading has two routes, our own reader
 * and a Python process running olefile; both key a storage by its path plus '/' and a stream by
 * its bare path, so their maps have the same shape.
 */
#include "kit/documents.h"

#include <cstdio>
#include <memory>
#include <sstream>

#include "files/memory_env.h"
#include "storage/compound_file.h"
#include "utf16.h"

#ifndef RCDROP_SOURCE_DIR
#error "RCDROP_SOURCE_DIR must name the source tree"
#endif
#ifndef RCDROP_PYTHON
#error "RCDROP_PYTHON must name the python3 that sees Debian's packages"
#endif

namespace rcdrop::test {

namespace {

// A storage is created before its children, which need the id it was given as their parent. The
// first failure ends the whole walk and leaves the elements made so far in doc.
bool write_elements(storage::output_document& doc, storage::entry_id parent,
                    const std::vector<element>& elements) {
  for (const element& e : elements) {
    if (e.is_storage) {
      storage::entry_id id = 0;
      if (failed(doc.create_storage(parent, e.name, id))) return false;
      if (!write_elements(doc, id, e.children)) return false;
      continue;
    }
    std::unique_ptr<output_stream> s;
    if (failed(doc.create_stream(parent, e.name, s))) return false;
    if (!s->append(e.data.data(), e.data.size())) return false;
  }
  return true;
}

}  // namespace

bool write_document(const std::string& path, const bytes* workbook,
                    const std::vector<element>& others, files::file_env& env) {
  std::unique_ptr<storage::output_document> doc;
  if (failed(storage::create_docfile(path, doc, env))) return false;
  std::vector<element> all;
  if (workbook) all.push_back({u"Workbook", false, *workbook, {}});
  all.insert(all.end(), others.begin(), others.end());
  const bool written = write_elements(*doc, doc->root(), all);
  // The commit stands first so that it runs even when an element failed; the result is then still
  // false.
  return !failed(doc->commit()) && written;
}

bytes document_of(const bytes& workbook, const std::vector<element>& others) {
  files::memory_env memory;
  if (!write_document("made.xls", &workbook, others, memory)) return {};
  // Returned as a copy, because memory owns the file and goes away here.
  return *memory.find("made.xls");
}

std::string path_name(const std::u16string& name) {
  std::string out;
  // The loop has no step of its own: next_code_point moves `at` past the units it decoded.
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = next_code_point(name.data(), name.size(), at);
    if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      out += hex;
    } else {
      append_utf8(out, is_surrogate(c) ? 0xFFFD : c);
    }
  }
  return out;
}

bool document_tree::whole() const {
  if (failed(open)) return false;
  for (const auto& [path, e] : elements) {
    // A stream that gave more than its directory size fails here too, since read_tree keeps the
    // surplus bytes.
    if (!e.is_storage && (failed(e.open) || e.data.size() != e.size)) return false;
  }
  return true;
}

std::map<std::string, bytes> document_tree::contents() const {
  std::map<std::string, bytes> out;
  for (const auto& [path, e] : elements) {
    if (e.is_storage) {
      // Indexing alone makes the entry, so an empty storage still shows in a comparison.
      out[path + "/"];
    } else {
      out[path] = e.data;
    }
  }
  return out;
}

document_tree read_tree(const std::string& path, files::file_env& env) {
  document_tree tree;
  std::unique_ptr<storage::input_document> doc;
  tree.open = storage::open_storage(path, doc, env);
  if (failed(tree.open)) return tree;
  // Depth first, without recursion.
  std::vector<std::pair<storage::entry_id, std::string>> todo{{doc->root(), ""}};
  std::vector<storage::entry_id> children;
  while (!todo.empty()) {
    // A copy, not a reference: the pop_back and the later push_back would leave a reference
    // dangling.
    const auto [id, prefix] = todo.back();
    todo.pop_back();
    if (failed(doc->children(id, children))) continue;
    for (storage::entry_id child : children) {
      const storage::entry_info& info = doc->info(child);
      const std::string key = prefix + path_name(info.name);
      tree_element& e = tree.elements[key];
      e.is_storage = info.kind != storage::entry_kind::stream;
      if (e.is_storage) {
        todo.push_back({child, key + "/"});
        continue;
      }
      e.size = info.size;
      std::unique_ptr<input_stream> s;
      e.open = doc->open_stream(child, s);
      if (failed(e.open)) continue;
      std::uint8_t chunk[65536];
      // With <= the loop reads once more after reaching the directory's size. A stream of 100
      // bytes gives 100, then 0, and stops; one with more to give ends up larger than e.size.
      while (e.data.size() <= e.size) {
        const std::uint32_t n = s->read(chunk, sizeof chunk);
        if (n == 0) break;
        e.data.insert(e.data.end(), chunk, chunk + n);
      }
    }
  }
  return tree;
}

bool read_document(const std::string& path, document_contents& out, files::file_env& env) {
  const document_tree tree = read_tree(path, env);
  out = tree.whole() ? tree.contents() : document_contents();
  return tree.whole();
}

bool read_tree_with_olefile(const std::string& path, std::map<std::string, bytes>& out) {
  out.clear();
  const std::string script = std::string(RCDROP_SOURCE_DIR) + "/tests/kit/olefile_tree.py";
  const std::string command = std::string(RCDROP_PYTHON) + " '" + script + "' '" + path + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  std::string text;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
  // The output is drained before pclose, so a long listing cannot stall the script on a full pipe.
  // A nonzero exit makes the result false whatever was printed.
  if (::pclose(p) != 0) return false;
  // One line per element: its path, a tab, then the bytes in hex or "<storage>".
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const std::string key = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    if (value == "<storage>") {
      out[key + "/"];
      continue;
    }
    // Looked up before the loop, so an empty value still leaves a stream with no bytes. Two digits
    // make a byte: 4142 gives 0x41 and 0x42.
    bytes& data = out[key];
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
      data.push_back(static_cast<std::uint8_t>(std::stoi(value.substr(i, 2), nullptr, 16)));
    }
  }
  return true;
}

}  // namespace rcdrop::test
