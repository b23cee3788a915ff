// A small document gathered and written to its file in one write when it is
// committed: the same bytes as written piece by piece, and a refusal of that
// one write (short, failed or thrown) a failure that leaves no document.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>

#include "kit/bytes.h"
#include "kit/fault_env.h"
#include "storage/compound_file.h"

using namespace rcdrop;
using namespace rcdrop::storage;
using namespace rcdrop::test;

namespace {

bytes read_root_stream(input_document& doc, const std::u16string& name) {
  std::unique_ptr<input_stream> s;
  EXPECT_EQ(doc.open_stream(name, s), s_ok);
  if (!s) return {};
  bytes out(1 << 20);
  out.resize(s->read(out.data(), static_cast<std::uint32_t>(out.size())));
  return out;
}

// A document of a regular stream, a small one, and a patch of the first.
status make_small_document(memory_fault_env& env, const bytes& big, const bytes& small) {
  std::unique_ptr<output_document> out;
  if (failed(create_docfile("out", out, env))) return e_fail;
  std::unique_ptr<output_stream> a, b;
  if (failed(out->create_stream(u"big", a)) || failed(out->create_stream(u"small", b)))
    return e_fail;
  if (!a->append(big.data(), big.size()) || !b->append(small.data(), small.size())) return e_fail;
  if (failed(a->flush())) return e_fail;
  if (failed(a->patch_at(100, small.data(), 8))) return e_fail;
  a.reset();
  b.reset();
  return out->commit();
}

// The document make_small_document wrote, read back: the first stream with
// its patch, and the second.
void expect_small_document(memory_fault_env& env, const bytes& big, const bytes& small) {
  std::unique_ptr<input_document> in;
  ASSERT_EQ(open_storage("out", in, env), s_ok);
  bytes patched = big;
  std::copy(small.begin(), small.begin() + 8, patched.begin() + 100);
  EXPECT_EQ(read_root_stream(*in, u"big"), patched);
  EXPECT_EQ(read_root_stream(*in, u"small"), small);
}

TEST(gathered_document, reaches_the_file_in_one_write) {
  memory_fault_env env;
  const bytes big = pattern(9000, 1), small = pattern(300, 2);
  ASSERT_EQ(make_small_document(env, big, small), s_ok);
  EXPECT_EQ(env.calls(fault_op::write), 1u);
  expect_small_document(env, big, small);
}

TEST(gathered_document, a_short_write_is_a_failure_and_leaves_nothing) {
  for (fault_kind kind : {fault_kind::short_count, fault_kind::fail}) {
    memory_fault_env env;
    env.inject(fault_op::write, 0, kind);
    EXPECT_TRUE(failed(make_small_document(env, pattern(9000, 1), pattern(300, 2))));
    EXPECT_TRUE(env.fired());
    EXPECT_EQ(env.memory.files.count("out"), 0u) << name_of(kind);
  }
}

TEST(gathered_document, a_thrown_write_leaves_nothing) {
  memory_fault_env env;
  env.inject(fault_op::write, 0, fault_kind::thrown);
  try {
    EXPECT_TRUE(failed(make_small_document(env, pattern(9000, 1), pattern(300, 2))));
  } catch (const std::bad_alloc&) {
    // Thrown out of the commit: the document's release still removes it.
  }
  EXPECT_TRUE(env.fired());
  EXPECT_EQ(env.memory.files.count("out"), 0u);
}

// Past what is gathered, the bytes so far go first, in one write, and the
// rest as they come: the same document.
TEST(gathered_document, one_that_outgrows_the_gathering_is_the_same) {
  memory_fault_env env;
  const bytes big = pattern(400000, 3), small = pattern(300, 4);
  ASSERT_EQ(make_small_document(env, big, small), s_ok);
  EXPECT_GT(env.calls(fault_op::write), 1u);
  expect_small_document(env, big, small);
}

}  // namespace
