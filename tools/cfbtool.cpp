// cfbtool: looks into a compound document through the storage layer.
//
//   cfbtool list FILE        every element, depth first, one per line:
//                            "storage<TAB>-<TAB>path" or "stream<TAB>size<TAB>path"
//   cfbtool cat FILE PATH    writes the stream at PATH to standard output
//   cfbtool copy FILE OUT    makes OUT a new document holding every top-level
//                            element of FILE, handed over whole
//
// Paths join names with '/', each name escaped as element_names.h says; cat
// takes paths in the same form.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "element_names.h"
#include "storage/compound_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;
using namespace rcdrop::tools;

namespace {

// Returns 1 so that callers can report and leave in one statement; main passes the value on as the
// exit code, while a usage error gives 2.
int fail(const char* what, status s) {
  std::fprintf(stderr, "cfbtool: %s: 0x%08X\n", what, static_cast<unsigned>(s.code()));
  return 1;
}

int list(input_document& doc) {
  struct item {
    entry_id id;
    std::string path;
  };
  // An explicit stack takes the place of recursion, so deep nesting doesn't use up the call stack.
  // Children are pushed in reverse so that the first one is popped first: with A and B in the root
  // and C inside A, B then A are pushed, A is popped and pushes C, and the output runs A, A/C, B.
  std::vector<item> todo;
  std::vector<entry_id> children;
  if (failed(doc.children(doc.root(), children)))
    return fail("cannot list the root", stg_e_docfilecorrupt);
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    todo.push_back({*it, escape_name(doc.info(*it).name)});
  while (!todo.empty()) {
    // Taken out before the pop because the path is still needed as the prefix for the children,
    // whose pushes may reallocate the vector.
    item cur = std::move(todo.back());
    todo.pop_back();
    const entry_info& info = doc.info(cur.id);
    if (info.kind == entry_kind::stream) {
      std::printf("stream\t%llu\t%s\n", static_cast<unsigned long long>(info.size),
                  cur.path.c_str());
      continue;
    }
    std::printf("storage\t-\t%s\n", cur.path.c_str());
    status s = doc.children(cur.id, children);
    if (failed(s)) return fail("cannot list a storage", s);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      todo.push_back({*it, cur.path + "/" + escape_name(doc.info(*it).name)});
    }
  }
  return 0;
}

int cat(input_document& doc, const std::string& path) {
  entry_id id = doc.root();
  std::size_t from = 0;
  while (true) {
    // Splitting comes before unescaping, so a '/' inside a name, written \x2F, never cuts it. For
    // "A/B" the first pass takes "A" and sets from to 2, and the second finds no slash and takes
    // "B". An empty path or a trailing '/' gives an empty part, which is looked up like any other.
    std::size_t slash = path.find('/', from);
    std::string part =
        path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    std::u16string name;
    if (!unescape_name(part, name)) return fail("bad path", stg_e_invalidname);
    // id is both the parent searched and the result, so each pass goes one level down.
    status s = doc.find_child(id, name, id);
    if (failed(s)) return fail("no such element", s);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  std::unique_ptr<input_stream> stream;
  status s = doc.open_stream(id, stream);
  if (failed(s)) return fail("cannot open the stream", s);
#ifdef _WIN32
  // In text mode the Windows runtime would write each 0x0A byte as 0x0D 0x0A.
  _setmode(_fileno(stdout), _O_BINARY);  // stream bytes, not text
#endif
  // A read of 0 ends the loop whatever its cause, so the byte count is compared with the recorded
  // size afterwards to tell a full stream from a short one.
  std::uint64_t expected = doc.info(id).size;
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  while (true) {
    std::uint32_t n = stream->read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, stdout) != n)
      return fail("cannot write output", stg_e_writefault);
    total += n;
  }
  // Buffered bytes may fail to be written only here, after every fwrite has succeeded.
  if (std::fflush(stdout) != 0) return fail("cannot write output", stg_e_writefault);
  if (total != expected) return fail("stream ended early", stg_e_readfault);
  return 0;
}

int copy(input_document& doc, const std::string& path) {
  std::unique_ptr<output_document> out;
  status s = create_docfile(path, out);
  if (failed(s)) return fail("cannot create the output", s);
  std::unique_ptr<element_enumerator> elements;
  s = doc.enum_elements(elements);
  if (failed(s)) return fail("cannot list the root", s);
  int result = 0;
  entry_info info;
  while (elements->next(info) == s_ok) {
    s = out->copy_element(doc, info.name);
    // One failed element doesn't stop the rest: the loop goes on, the commit still runs, and the
    // exit code becomes 1.
    if (failed(s)) result = fail(("cannot copy " + escape_name(info.name)).c_str(), s);
  }
  s = out->commit();
  if (failed(s)) return fail("cannot store the output", s);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // The argc test comes first, so argv[1] is compared only when it exists.
  bool is_list = argc == 3 && std::strcmp(argv[1], "list") == 0;
  bool is_cat = argc == 4 && std::strcmp(argv[1], "cat") == 0;
  bool is_copy = argc == 4 && std::strcmp(argv[1], "copy") == 0;
  if (!is_list && !is_cat && !is_copy) {
    std::fprintf(
        stderr,
        "usage: cfbtool list FILE\n       cfbtool cat FILE PATH\n       cfbtool copy FILE OUT\n");
    return 2;
  }
  std::unique_ptr<input_document> doc;
  status s = open_storage(argv[2], doc);
  if (failed(s)) return fail("cannot open the document", s);
  if (is_copy) return copy(*doc, argv[3]);
  // list runs with argc 3, where argv[3] is null; only the chosen branch is evaluated, so no
  // string is built from it.
  return is_list ? list(*doc) : cat(*doc, argv[3]);
}
