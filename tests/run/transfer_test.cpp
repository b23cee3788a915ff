// Handing the input root's elements over to an output that already holds its
// own "Workbook", as a run does: for each document (laid out byte by byte at
// test time), the elements named as left out, in the order met, and those that
// arrive, each whole as our reader reads it from the input. Among them a
// document of 40,000 root elements, and damaged directories whose siblings'
// names compare equal. And outputs without a "Workbook" of their own, which
// the input's still does not reach.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/memory_env.h"
#include "kit/case_names.h"
#include "kit/raw_document.h"
#include "kit/status_text.h"
#include "run/transfer.h"
#include "storage/compound_file.h"

using namespace rcdrop;
using namespace rcdrop::storage;
using namespace rcdrop::test;
namespace dir = rcdrop::storage::cfb::dir;

namespace {

using names = std::vector<std::u16string>;

// What a row builds: the input file, and the verdict expected of it.
struct transfer_input {
  bytes file;
  names named;               // left out and named, in the order the enumerator meets them
  names arrived;             // in the output beside its own "Workbook"
  bool own_workbook = true;  // the output holds a "Workbook" before the transfer
};

struct transfer_case {
  const char* name;
  std::function<transfer_input()> make;
};

void PrintTo(const transfer_case& c, std::ostream* os) { *os << c.name; }

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

std::u16string numbered(const char16_t* stem, int i) {
  std::u16string n = stem;
  const std::string digits = std::to_string(100000 + i).substr(1);
  n.append(digits.begin(), digits.end());
  return n;
}

// Breaks a stream's chain: its first mini sector lies past the mini stream.
void break_stream(raw_doc& d, std::uint32_t entry) {
  d.put32(d.dir_offset(entry, dir::start_sector), 0x00FFFFFF);
}

// 40,000 root elements: storages (some holding a stream), empty streams and
// small ones; every hundredth small stream broken when asked. Beside them the
// input's own "Workbook" and ten storages of embedded objects, passed over.
transfer_input many_elements(bool with_broken) {
  std::vector<raw_node> nodes{{u"Root Entry", 5, -1, {}}, {u"Workbook", 2, 0, pattern(300, 1)}};
  transfer_input t;
  std::vector<std::uint32_t> broken;
  for (int i = 0; i < 40000; ++i) {
    const std::u16string name = numbered(u"e", i);
    const int id = static_cast<int>(nodes.size());
    switch (i % 4) {
      case 0:
        nodes.push_back({name, 1, 0, {}});
        if (i % 1000 == 0) nodes.push_back({u"inner", 2, id, pattern(100, i)});
        break;
      case 1:
        nodes.push_back({name, 2, 0, {}});
        break;
      default:
        nodes.push_back({name, 2, 0, pattern(1 + i % 64, i)});
        if (with_broken && i % 100 == 2) broken.push_back(static_cast<std::uint32_t>(id));
    }
    if (with_broken && i % 100 == 2) {
      t.named.push_back(name);
    } else {
      t.arrived.push_back(name);
    }
  }
  for (int i = 0; i < 10; ++i) nodes.push_back({numbered(u"MBD", i), 1, 0, {}});
  raw_doc d = build_raw(nodes);
  EXPECT_LE(d.fat_sectors.size(), 109u) << "the layout needs a DIFAT";
  for (std::uint32_t id : broken) break_stream(d, id);
  t.file = d.file;
  return t;
}

// Root children linked in the order given, whatever their names; the entry
// ids follow that order from 1.
raw_doc listed(const std::vector<std::pair<std::u16string, bytes>>& streams) {
  std::vector<raw_node> nodes{{u"Root Entry", 5, -1, {}}};
  for (const auto& [name, data] : streams) nodes.push_back({name, 2, 0, data});
  return build_raw(nodes);
}

// The input's own "Workbook", spelt as given, beside another stream, for an
// output that holds no "Workbook" that would refuse it.
transfer_input workbook_onto_an_output_without_one(const char16_t* spelling) {
  raw_doc d = listed({{spelling, pattern(50, 1)}, {u"Other", pattern(60, 2)}});
  return transfer_input{d.file, {}, {u"Other"}, false};
}

const transfer_case transfer_cases[] = {
    {"forty_thousand_elements_all_arrive", [] { return many_elements(false); }},
    {"forty_thousand_elements_the_broken_named", [] { return many_elements(true); }},
    // A damaged directory gives two siblings names that compare equal: a
    // look-up by either name finds the first listed, so the first arrives and
    // the second is named, its name being taken.
    {"equal_names_the_first_arrives",
     [] {
       raw_doc d = listed(
           {{u"Twin", pattern(50, 1)}, {u"Other", pattern(60, 2)}, {u"TWIN", pattern(70, 3)}});
       return transfer_input{d.file, {u"TWIN"}, {u"Twin", u"Other"}};
     }},
    // The first is broken: a look-up by the second's name finds the first
    // again, and neither arrives.
    {"equal_names_the_first_broken",
     [] {
       raw_doc d = listed(
           {{u"twin", pattern(50, 1)}, {u"TWIN", pattern(70, 3)}, {u"Other", pattern(60, 2)}});
       break_stream(d, 1);
       return transfer_input{d.file, {u"twin", u"TWIN"}, {u"Other"}};
     }},
    // The input's own "Workbook", by any case, is neither handed over nor named.
    {"workbook_by_any_case_stays",
     [] {
       raw_doc d = listed({{u"WORKBOOK", pattern(50, 1)}, {u"Other", pattern(60, 2)}});
       return transfer_input{d.file, {}, {u"Other"}};
     }},
    // Nor where the output holds none: it is passed over by its name.
    {"workbook_stays_where_the_output_has_none",
     [] { return workbook_onto_an_output_without_one(u"Workbook"); }},
    {"workbook_by_any_case_stays_where_the_output_has_none",
     [] { return workbook_onto_an_output_without_one(u"wORKBOOk"); }},
    // Embedded objects stay behind by their name, "MBD" itself included, in
    // this case only; nearby names arrive.
    {"embedded_objects_stay_behind",
     [] {
       raw_doc d = listed({{u"MBD", pattern(50, 1)},
                           {u"MBD0001", pattern(60, 2)},
                           {u"MB", pattern(70, 3)},
                           {u"mbd0002", pattern(80, 4)},
                           {u"XMBD", pattern(90, 5)}});
       return transfer_input{d.file, {}, {u"MB", u"mbd0002", u"XMBD"}};
     }},
};

class transfer_table : public ::testing::TestWithParam<transfer_case> {};

// The element found by name in one document equals the one in the other:
// kinds, a stream's bytes, a storage's children and what they hold.
void expect_same_element(input_document& a, entry_id in_a, input_document& b, entry_id in_b,
                         const std::u16string& path) {
  const entry_info& x = a.info(in_a);
  const entry_info& y = b.info(in_b);
  ASSERT_EQ(x.kind, y.kind) << narrow(path);
  if (x.kind == entry_kind::stream) {
    std::unique_ptr<input_stream> s, t;
    ASSERT_EQ(a.open_stream(in_a, s), s_ok) << narrow(path);
    ASSERT_EQ(b.open_stream(in_b, t), s_ok) << narrow(path);
    bytes got(static_cast<std::size_t>(x.size) + 1), want(static_cast<std::size_t>(y.size) + 1);
    got.resize(s->read(got.data(), static_cast<std::uint32_t>(got.size())));
    want.resize(t->read(want.data(), static_cast<std::uint32_t>(want.size())));
    EXPECT_TRUE(got == want) << narrow(path) << ": other bytes";
    return;
  }
  std::vector<entry_id> children_a, children_b;
  ASSERT_EQ(a.children(in_a, children_a), s_ok);
  ASSERT_EQ(b.children(in_b, children_b), s_ok);
  ASSERT_EQ(children_a.size(), children_b.size()) << narrow(path);
  for (entry_id k : children_a) {
    entry_id other = 0;
    const std::u16string& name = a.info(k).name;
    ASSERT_EQ(b.find_child(in_b, name, other), s_ok) << narrow(path + u"/" + name);
    expect_same_element(a, k, b, other, path + u"/" + name);
  }
}

TEST_P(transfer_table, names_what_it_leaves_out_and_hands_the_rest_over_whole) {
  const transfer_input t = GetParam().make();
  files::memory_env env;
  env.files["in"] = std::make_shared<bytes>(t.file);
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("in", in, env), s_ok);
  std::unique_ptr<output_document> out;
  ASSERT_EQ(create_docfile("out", out, env), s_ok);
  const bytes mine = pattern(40, 9);
  if (t.own_workbook) {
    std::unique_ptr<output_stream> s;
    ASSERT_EQ(out->create_stream(u"Workbook", s), s_ok);
    ASSERT_TRUE(s->append(mine.data(), 40));
  }
  std::unique_ptr<element_enumerator> enumerator;
  names named;
  rcdrop::run::transfer_elements(*in, *out, enumerator, named);
  EXPECT_FALSE(enumerator) << "the enumerator is released";
  EXPECT_TRUE(named == t.named) << named.size() << " named, " << t.named.size() << " expected";
  ASSERT_EQ(out->commit(), s_ok);
  EXPECT_EQ(*env.files["in"], t.file);

  std::unique_ptr<input_document> copy;
  ASSERT_EQ(open_storage("out", copy, env), s_ok);
  std::vector<entry_id> children;
  ASSERT_EQ(copy->children(copy->root(), children), s_ok);
  ASSERT_EQ(children.size(), t.arrived.size() + (t.own_workbook ? 1 : 0));
  entry_id id = 0;
  if (t.own_workbook) {
    ASSERT_EQ(copy->find_child(copy->root(), u"Workbook", id), s_ok);
    ASSERT_EQ(copy->info(id).size, mine.size());
  } else {
    EXPECT_EQ(copy->find_child(copy->root(), u"Workbook", id), stg_e_filenotfound)
        << "the input's Workbook arrived";
  }
  for (const std::u16string& name : t.arrived) {
    entry_id source = 0;
    ASSERT_EQ(in->find_child(in->root(), name, source), s_ok) << narrow(name);
    ASSERT_EQ(copy->find_child(copy->root(), name, id), s_ok) << narrow(name) << " did not arrive";
    EXPECT_EQ(copy->info(id).name, in->info(source).name);
    expect_same_element(*copy, id, *in, source, name);
  }
}

INSTANTIATE_TEST_SUITE_P(documents, transfer_table, ::testing::ValuesIn(transfer_cases),
                         case_name{});

}  // namespace
