// cfbtool: looks into a compound document through the storage layer.
//
//   cfbtool list FILE        every element, depth first, one per line:
//                            "storage<TAB>-<TAB>path" or "stream<TAB>size<TAB>path"
//   cfbtool cat FILE PATH    writes the stream at PATH to standard output
//   cfbtool copy FILE OUT    makes OUT a new document holding every top-level
//                            element of FILE, handed over whole
//
// Paths join names with '/'. In names, code units below 0x20, 0x7F, '\' and
// '/' are written as \xHH and unpaired surrogates as \uHHHH; everything else
// is UTF-8. cat takes paths in the same form.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "storage/compound_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using namespace rcdrop;
using namespace rcdrop::files;
using namespace rcdrop::storage;

namespace {

// The range of c picks a length of one to four bytes. The lead byte's high bits state that length,
// and each byte after it carries six bits under 10xxxxxx. For U+00E9, 0xC0 | 3 and 0x80 | 0x29
// give C3 A9. Surrogates are not checked for here, so the caller must pair or escape them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string escape_name(const std::u16string& name) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    // A raw '/' would split the path in cat, and a raw backslash would start an escape. The digit
    // count is fixed at two, so a name that goes on with a hex digit still decodes unambiguously.
    if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/') {
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
      out += buf;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
               name[i + 1] <= 0xDFFF) {
      // Each half holds ten bits of the code point less 0x10000: D83D DE00 gives 0x10000 + 0xF400
      // + 0x200 = 0x1F600.
      append_utf8(out,
                  0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      // Steps over the low half, which would otherwise be written again as an unpaired surrogate.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone half has no valid UTF-8 form. The escape takes six characters and a terminator,
      // which fits buf.
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

int hex_digit(char h) {
  if (h >= '0' && h <= '9') return h - '0';
  if (h >= 'A' && h <= 'F') return h - 'A' + 10;
  if (h >= 'a' && h <= 'f') return h - 'a' + 10;
  return -1;
}

// The inverse of escape_name for one path component; false on malformed input.
bool unescape_name(const std::string& s, std::u16string& out) {
  // On a false return, out keeps whatever was decoded before the bad spot, so callers should use
  // it only on success.
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // Zero stands for a backslash at the end of the component or one followed by another letter;
      // both are rejected below.
      std::size_t digits = i + 1 < s.size() && s[i + 1] == 'x'   ? 2
                           : i + 1 < s.size() && s[i + 1] == 'u' ? 4
                                                                 : 0;
      // Checked before the digits are read: for "\x0" the sum is 0 + 2 + 2 = 4, past the size of
      // 3.
      if (digits == 0 || i + 2 + digits > s.size()) return false;
      unsigned v = 0;
      for (std::size_t k = 0; k < digits; ++k) {
        const int digit = hex_digit(s[i + 2 + k]);
        if (digit < 0) return false;
        v = v * 16 + static_cast<unsigned>(digit);
      }
      out.push_back(static_cast<char16_t>(v));
      i += 2 + digits;
      continue;
    }
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    // A sequence cut off by the end of the component is refused before its missing bytes are read.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Splits what escape_name joined: 0x1F600 less 0x10000 is 0xF600, which gives D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

// Returns the exit status, so callers can report and leave in one statement. Messages go to stderr
// because cat's stdout carries the stream's bytes.
int fail(const char* what, status s) {
  std::fprintf(stderr, "cfbtool: %s: 0x%08X\n", what, static_cast<unsigned>(s.code()));
  return 1;
}

// Walks the tree with an explicit stack instead of recursion. The root gets no line of its own,
// and its children's paths start without a '/', the form cat expects.
int list(input_document& doc) {
  struct item {
    entry_id id;
    std::string path;
  };
  std::vector<item> todo;
  std::vector<entry_id> kids;
  if (failed(doc.children(doc.root(), kids)))
    return fail("cannot list the root", stg_e_docfilecorrupt);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    todo.push_back({*it, escape_name(doc.info(*it).name)});
  while (!todo.empty()) {
    // Taken out of the vector before the pop, since the pushes below may reallocate it while
    // cur.path is still needed.
    item cur = std::move(todo.back());
    todo.pop_back();
    const entry_info& info = doc.info(cur.id);
    if (info.kind == entry_kind::stream) {
      std::printf("stream\t%llu\t%s\n", static_cast<unsigned long long>(info.size),
                  cur.path.c_str());
      continue;
    }
    std::printf("storage\t-\t%s\n", cur.path.c_str());
    status s = doc.children(cur.id, kids);
    if (failed(s)) return fail("cannot list a storage", s);
    // Pushed last to first, so the first child is popped next and its whole subtree is printed
    // before its siblings.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      todo.push_back({*it, cur.path + "/" + escape_name(doc.info(*it).name)});
    }
  }
  return 0;
}

int cat(input_document& doc, const std::string& path) {
  entry_id id = doc.root();
  std::size_t from = 0;
  while (true) {
    std::size_t slash = path.find('/', from);
    std::string part =
        path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    std::u16string name;
    // Unescaping comes after the split, so a "\x2F" inside a component stays part of the name.
    if (!unescape_name(part, name)) return fail("bad path", stg_e_invalidname);
    // id is both the storage searched and the result, so each round descends one level.
    status s = doc.find_child(id, name, id);
    if (failed(s)) return fail("no such element", s);
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  std::unique_ptr<input_stream> stream;
  status s = doc.open_stream(id, stream);
  if (failed(s)) return fail("cannot open the stream", s);
#ifdef _WIN32
  // In text mode the Windows runtime would write each 0x0A byte as 0D 0A and so alter the stream.
  _setmode(_fileno(stdout), _O_BINARY);  // stream bytes, not text
#endif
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
  // fwrite may only have filled the buffer, so a write error can first show here.
  if (std::fflush(stdout) != 0) return fail("cannot write output", stg_e_writefault);
  // The bytes already written stay on stdout; only the message and exit status tell that they are
  // incomplete.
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
    // A failed element is reported and the loop goes on, so one bad element does not keep the
    // others out of the output.
    if (failed(s)) result = fail(("cannot copy " + escape_name(info.name)).c_str(), s);
  }
  // Reached even after failed copies; result still makes the exit status 1 then.
  s = out->commit();
  if (failed(s)) return fail("cannot store the output", s);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program name, so list with its one operand makes 3.
  bool is_list = argc == 3 && std::strcmp(argv[1], "list") == 0;
  bool is_cat = argc == 4 && std::strcmp(argv[1], "cat") == 0;
  bool is_copy = argc == 4 && std::strcmp(argv[1], "copy") == 0;
  if (!is_list && !is_cat && !is_copy) {
    std::fprintf(
        stderr,
        "usage: cfbtool list FILE\n       cfbtool cat FILE PATH\n       cfbtool copy FILE OUT\n");
    // Wrong usage exits with 2, apart from the 1 that fail returns.
    return 2;
  }
  std::unique_ptr<input_document> doc;
  status s = open_storage(argv[2], doc);
  if (failed(s)) return fail("cannot open the document", s);
  if (is_copy) return copy(*doc, argv[3]);
  return is_list ? list(*doc) : cat(*doc, argv[3]);
}
