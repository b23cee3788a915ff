// The library's calls one by one: what each says of wrong arguments, the
// statuses and tables of workbooks that are empty, no document, damaged or
// encrypted, the options' ways of naming types, elements left out by names
// past ASCII, the version against the project's, and eight threads cleaning
// at once as they clean one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/handles.h"
#include "kit/bytes.h"
#include "kit/documents.h"
#include "kit/scratch_dir.h"
#include "rcdrop.h"

namespace rcdrop::test {

namespace {

// Expects the call itself to succeed; what became of the document is in the result's status, so a
// damaged input passes here too. The name "in.xls" is what messages quote.
result_ptr clean(const rcdrop_options* o, const bytes& input) {
  rcdrop_result* raw = nullptr;
  EXPECT_EQ(rcdrop_clean_buffer(o, input.data(), input.size(), "in.xls", &raw), RCDROP_OK);
  return result_ptr(raw);
}

// Built from the source directory, so the tests find their files whatever directory they run in.
std::string fixture(const char* name) { return std::string(RCDROP_SOURCE_DIR) + "/" + name; }

// Turns the 256 flags, one for each type byte, into the numbers whose flag is set. They come out
// ascending, so expected lists must be written in that order, not in the order the types were
// asked for.
std::vector<int> types_of(const rcdrop_result* r, rcdrop_table table) {
  unsigned char flags[256];
  EXPECT_EQ(rcdrop_result_types(r, table, flags), RCDROP_OK);
  std::vector<int> types;
  for (int t = 0; t < 256; ++t) {
    if (flags[t] != 0) types.push_back(t);
  }
  return types;
}

std::vector<std::string> messages_of(const rcdrop_result* r) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rcdrop_result_message_count(r); ++i) {
    lines.push_back(rcdrop_result_message(r, i));
  }
  // The index just past the last message must give null, checked here for each result whose
  // messages are read.
  EXPECT_EQ(rcdrop_result_message(r, lines.size()), nullptr);
  return lines;
}

// The first check asks the library as built, the second the macros compiled into this test, so a
// header that does not belong to the library fails one of them.
TEST(library_calls, version_is_the_projects) {
  EXPECT_STREQ(rcdrop_version(), RCDROP_PROJECT_VERSION);
  const std::string header = std::to_string(RCDROP_VERSION_MAJOR) + "." +
                             std::to_string(RCDROP_VERSION_MINOR) + "." +
                             std::to_string(RCDROP_VERSION_PATCH);
  EXPECT_EQ(header, RCDROP_PROJECT_VERSION);
  EXPECT_EQ(rcdrop_version_number(), static_cast<unsigned>(RCDROP_VERSION_NUMBER));
}

TEST(library_calls, names_and_texts) {
  // In the order of the enum's values, since the loop casts the index to a status: a status
  // inserted or moved fails here.
  const char* const names[] = {"cleaned",    "copy_failed",       "not_found",
                               "open_error", "open_stream_error", "create_error"};
  for (int s = 0; s < 6; ++s) {
    EXPECT_STREQ(rcdrop_status_name(static_cast<rcdrop_status>(s)), names[s]);
  }
  // 6 is the first value past the known statuses and has no name. An unknown error code differs:
  // it still gets a text.
  EXPECT_EQ(rcdrop_status_name(static_cast<rcdrop_status>(6)), nullptr);
  EXPECT_STREQ(rcdrop_error_text(RCDROP_E_NO_MEMORY), "out of memory");
  EXPECT_STREQ(rcdrop_error_text(RCDROP_E_LIST_FILE), "ini file not found.");
  EXPECT_NE(rcdrop_error_text(static_cast<rcdrop_error>(99)), nullptr);
}

TEST(library_calls, wrong_arguments_are_refused_and_leave_outputs_null) {
  const options_ptr o = new_options();
  const bytes input = read_file(fixture("samples/sample.xls"));
  const unsigned char byte = 0;
  unsigned char flags[256];
  // Starts as a non-null pointer that is never followed, so that null at the end shows the refused
  // calls wrote to it.
  rcdrop_result* r = reinterpret_cast<rcdrop_result*>(&flags);  // must become null
  struct refusal {
    const char* what;
    rcdrop_error error;
  };
  // The calls are made in this order while the array is filled; the loop below only compares what
  // they returned. Of the names refused, \xC3( is a lead byte without its continuation,
  // \xED\xA0\x80 encodes the surrogate U+D800, and \xC0\x85 spells U+0005 in two bytes where one
  // is enough.
  const refusal refusals[] = {
      {"options_new(NULL)", rcdrop_options_new(nullptr)},
      {"list_text(NULL options)", rcdrop_options_set_list_text(nullptr, "E1", 2)},
      {"list_text(NULL text, length 1)", rcdrop_options_set_list_text(o.get(), nullptr, 1)},
      {"list_file(NULL path)", rcdrop_options_set_list_file(o.get(), nullptr)},
      {"add_type(256)", rcdrop_options_add_type(o.get(), 256)},
      {"add_type(NULL options)", rcdrop_options_add_type(nullptr, 1)},
      {"delete_all(NULL)", rcdrop_options_set_delete_all(nullptr, 1)},
      {"keep_partial(NULL)", rcdrop_options_set_keep_partial(nullptr, 1)},
      {"add_leave_out(NULL options)", rcdrop_options_add_leave_out(nullptr, "x")},
      {"add_leave_out(NULL name)", rcdrop_options_add_leave_out(o.get(), nullptr)},
      {"add_leave_out(\"\")", rcdrop_options_add_leave_out(o.get(), "")},
      {"add_leave_out(not UTF-8)", rcdrop_options_add_leave_out(o.get(), "\xC3(")},
      {"add_leave_out(a surrogate)", rcdrop_options_add_leave_out(o.get(), "\xED\xA0\x80")},
      {"add_leave_out(overlong)", rcdrop_options_add_leave_out(o.get(), "\xC0\x85")},
      {"drop_properties(NULL)", rcdrop_options_set_drop_properties(nullptr, 1)},
      {"clean_buffer(NULL options)", rcdrop_clean_buffer(nullptr, &byte, 1, "x", &r)},
      {"clean_buffer(NULL data, size 1)", rcdrop_clean_buffer(o.get(), nullptr, 1, "x", &r)},
      {"clean_buffer(NULL result)", rcdrop_clean_buffer(o.get(), &byte, 1, "x", nullptr)},
      {"clean_file(NULL input)", rcdrop_clean_file(o.get(), nullptr, "out.xls", &r)},
      {"clean_file(NULL output)", rcdrop_clean_file(o.get(), "in.xls", nullptr, &r)},
      {"result_types(NULL)", rcdrop_result_types(nullptr, RCDROP_SEEN, flags)},
  };
  for (const refusal& f : refusals) EXPECT_EQ(f.error, RCDROP_E_ARGUMENT) << f.what;
  EXPECT_EQ(r, nullptr);
  // A null result reads as an empty one.
  EXPECT_EQ(rcdrop_result_message_count(nullptr), 0u);
  EXPECT_EQ(rcdrop_result_report(nullptr), nullptr);
  // Starts at 7 so that the zero below must have been written by the call.
  std::size_t size = 7;
  EXPECT_EQ(rcdrop_result_output(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // Nothing to compare: freeing null must simply do nothing.
  rcdrop_options_free(nullptr);
  rcdrop_result_free(nullptr);
  // A bad table is refused too; the names refused left nothing to leave out.
  const result_ptr good = clean(o.get(), input);
  // A name stored in spite of its refusal would show in the report's table or in the JSON, so both
  // are searched.
  EXPECT_EQ(std::string(rcdrop_result_report(good.get())).find("left out:"), std::string::npos);
  EXPECT_EQ(std::string(rcdrop_result_json(good.get())).find("left_out"), std::string::npos);
  EXPECT_EQ(rcdrop_result_types(good.get(), static_cast<rcdrop_table>(3), flags),
            RCDROP_E_ARGUMENT);
}

TEST(library_calls, inputs_that_are_no_workbook_get_their_status) {
  const options_ptr o = new_options();
  // With everything marked for deletion, the encrypted workbook's "nothing deleted" cannot come
  // from an empty list.
  ASSERT_EQ(rcdrop_options_set_delete_all(o.get(), 1), RCDROP_OK);
  // messages is compared whole, except for a failed copy, where only the last line is fixed; the
  // damaged case therefore leaves it empty.
  struct input_case {
    const char* what;
    bytes input;
    rcdrop_status status;
    std::vector<std::string> messages;
  };
  // The 300 bytes cut from this sample below are fewer than the 512 of a compound file's header.
  const bytes sample = read_file(fixture("samples/sample.xls"));
  const input_case cases[] = {
      {"empty", bytes(), RCDROP_OPEN_ERROR, {"open error: in.xls"}},
      {"text", bytes_of("E1\nE2\n"), RCDROP_OPEN_ERROR, {"open error: in.xls"}},
      {"cut short in its header",
       bytes(sample.begin(), sample.begin() + 300),
       RCDROP_OPEN_ERROR,
       {"open error: in.xls"}},
      {"damaged", read_file(fixture("tests/fixtures/corrupt_length.xls")), RCDROP_COPY_FAILED, {}},
      {"encrypted",
       read_file(fixture("tests/fixtures/lo_encrypted.xls")),
       RCDROP_CLEANED,
       {"encrypted workbook: nothing deleted."}},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.what);
    const result_ptr r = clean(o.get(), c.input);
    EXPECT_EQ(rcdrop_result_status(r.get()), c.status);
    const std::vector<std::string> lines = messages_of(r.get());
    // Lines before the last may describe the damage and are left open here.
    if (c.status == RCDROP_COPY_FAILED) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "read biff error.");
    } else {
      EXPECT_EQ(lines, c.messages);
    }
    std::size_t size = 1;
    // Only a cleaned document has an output, and the encrypted one counts as cleaned. For the
    // others the output is null and the byte count 0.
    EXPECT_EQ(rcdrop_result_output(r.get(), &size) != nullptr, c.status == RCDROP_CLEANED);
    EXPECT_EQ(rcdrop_result_bytes_out(r.get()), c.status == RCDROP_CLEANED ? size : 0u);
  }
  // A null buffer of no bytes is the empty input.
  rcdrop_result* raw = nullptr;
  // With no name given, the message puts "-" in its place.
  ASSERT_EQ(rcdrop_clean_buffer(o.get(), nullptr, 0, nullptr, &raw), RCDROP_OK);
  const result_ptr r(raw);
  EXPECT_EQ(messages_of(r.get()), std::vector<std::string>{"open error: -"});
}

TEST(library_calls, the_sample_tables_and_sizes) {
  const options_ptr o = new_options();
  // Six lines of three characters make the length 18; a list that changes must change it too.
  ASSERT_EQ(rcdrop_options_set_list_text(o.get(), "E1\nE2\n5C\n8C\nDA\n09\n", 18), RCDROP_OK);
  const bytes input = read_file(fixture("samples/sample.xls"));
  const result_ptr r = clean(o.get(), input);
  EXPECT_EQ(rcdrop_result_status(r.get()), RCDROP_CLEANED);
  // 09 (BOF) is never deleted, so never a target.
  EXPECT_EQ(types_of(r.get(), RCDROP_TARGET), (std::vector<int>{0x5C, 0x8C, 0xDA, 0xE1, 0xE2}));
  // 8C is a target but is not deleted in this sample, so the test also shows that the two tables
  // are kept apart.
  EXPECT_EQ(types_of(r.get(), RCDROP_DELETED), (std::vector<int>{0x5C, 0xDA, 0xE1, 0xE2}));
  // Belongs to this one sample file: replacing the sample changes the count.
  EXPECT_EQ(types_of(r.get(), RCDROP_SEEN).size(), 62u);
  EXPECT_EQ(rcdrop_result_bytes_in(r.get()), input.size());
  std::size_t size = 0;
  ASSERT_NE(rcdrop_result_output(r.get(), &size), nullptr);
  EXPECT_EQ(rcdrop_result_bytes_out(r.get()), size);
  EXPECT_EQ(rcdrop_result_not_transferred_count(r.get()), 0u);
  // With a count of 0, index 0 is already past the end and gives null.
  EXPECT_EQ(rcdrop_result_not_transferred(r.get(), 0), nullptr);
}

TEST(library_calls, types_named_three_ways_give_one_target_set) {
  const bytes input = read_file(fixture("samples/sample.xls"));
  scratch_dir dir;
  // Mixes line ends and letter case, and puts DA after a 0x1A byte, where the list ends: DA must
  // not become a target. The literal is split because D and A are hex digits and would otherwise
  // be read as part of the \x1a escape.
  write_file(dir / "list.ini",
             "E1\r\n5c\n\x1a"
             "DA\n");
  const options_ptr by_text = new_options(), by_file = new_options(), by_number = new_options();
  // The same bytes as the file, 11 of them: four for E1 with its CR LF, three for 5c, the 0x1A,
  // and three for DA.
  ASSERT_EQ(rcdrop_options_set_list_text(by_text.get(),
                                         "E1\r\n5c\n\x1a"
                                         "DA\n",
                                         11),
            RCDROP_OK);
  ASSERT_EQ(rcdrop_options_set_list_file(by_file.get(), (dir / "list.ini").c_str()), RCDROP_OK);
  ASSERT_EQ(rcdrop_options_add_type(by_number.get(), 0xE1), RCDROP_OK);
  ASSERT_EQ(rcdrop_options_add_type(by_number.get(), 0x5C), RCDROP_OK);
  // Copied into a string at once: the result is a temporary, freed at the end of this statement
  // together with the text it owns.
  const std::string expected = rcdrop_result_report(clean(by_number.get(), input).get());
  EXPECT_EQ(rcdrop_result_report(clean(by_text.get(), input).get()), expected);
  EXPECT_EQ(rcdrop_result_report(clean(by_file.get(), input).get()), expected);
  // Pins the set itself, as three reports could also agree on a wrong one. Types are listed
  // ascending, though E1 was named first.
  EXPECT_NE(expected.find("target:\n5C E1\n"), std::string::npos) << expected;
  // A list file that cannot be read leaves the list as it was.
  EXPECT_EQ(rcdrop_options_set_list_file(by_file.get(), (dir / "none.ini").c_str()),
            RCDROP_E_LIST_FILE);
  // A directory is a path that exists but holds no list, and is refused like a missing file.
  EXPECT_EQ(rcdrop_options_set_list_file(by_file.get(), dir.path().c_str()), RCDROP_E_LIST_FILE);
  EXPECT_EQ(rcdrop_result_report(clean(by_file.get(), input).get()), expected);
}

// A name as UTF-8, past ASCII and past the first plane, reaches the
// document's UTF-16 name; the result and the report give it back. Taking
// drop_properties back leaves the report and line as if never asked.
TEST(library_calls, leave_out_names_in_utf8_and_drop_properties_taken_back) {
  // Lends its real workbook stream to the document built below, so that cleaning has something
  // valid to work on.
  document_contents sample;
  ASSERT_TRUE(read_document(fixture("samples/sample.xls"), sample));
  // U+1D505 lies past the first plane: in UTF-16 it is the surrogate pair D835 DD05, in UTF-8 the
  // four bytes F0 9D 94 85. U+00E4 takes one unit and two bytes.
  const char16_t* const stream = u"Bl\u00E4tter \U0001D505";
  const char* const stream_utf8 = "Bl\xC3\xA4tter \xF0\x9D\x94\x85";
  // The second stream, Kept, shows that only the named one is left out.
  const bytes input = document_of(sample.at("Workbook"), {{stream, false, bytes_of("x"), {}},
                                                          {u"Kept", false, bytes_of("y"), {}}});
  const options_ptr o = new_options();
  ASSERT_EQ(rcdrop_options_add_leave_out(o.get(), stream_utf8), RCDROP_OK);
  const result_ptr r = clean(o.get(), input);
  ASSERT_EQ(rcdrop_result_left_out_count(r.get()), 1u);
  EXPECT_STREQ(rcdrop_result_left_out(r.get(), 0), stream_utf8);
  const std::string report = rcdrop_result_report(r.get());
  const std::string table = std::string("\nleft out:\n") + stream_utf8 + "\n";
  // Compares the report's tail, so the table must come last with nothing after it. The min keeps
  // the subtraction from wrapping when the report is shorter than the table; the comparison then
  // fails in the ordinary way.
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), table.size())), table);
  scratch_dir dir;
  std::size_t size = 0;
  const unsigned char* out = rcdrop_result_output(r.get(), &size);
  ASSERT_NE(out, nullptr);
  // Written to a file because read_document takes a path.
  write_file(dir / "out.xls", bytes(out, out + size));
  document_contents copy;
  ASSERT_TRUE(read_document(dir / "out.xls", copy));
  EXPECT_EQ(copy.count(path_name(stream)), 0u);
  EXPECT_EQ(copy.count("Kept"), 1u);

  // One handle never hears of the properties, the other sets the option and clears it; their
  // reports and JSON must match to the letter.
  const options_ptr plain = new_options(), taken_back = new_options();
  ASSERT_EQ(rcdrop_options_set_drop_properties(taken_back.get(), 1), RCDROP_OK);
  ASSERT_EQ(rcdrop_options_set_drop_properties(taken_back.get(), 0), RCDROP_OK);
  const bytes fixture_input = read_file(fixture("tests/fixtures/lo_objects.xls"));
  const result_ptr expected = clean(plain.get(), fixture_input);
  const result_ptr got = clean(taken_back.get(), fixture_input);
  EXPECT_STREQ(rcdrop_result_report(got.get()), rcdrop_result_report(expected.get()));
  EXPECT_STREQ(rcdrop_result_json(got.get()), rcdrop_result_json(expected.get()));
  EXPECT_EQ(rcdrop_result_left_out_count(got.get()), 0u);
}

// Into the caller's buffer: the document lies there when it fits, else in
// the result's own memory; either way the bytes are rcdrop_clean_buffer's.
TEST(library_calls, clean_buffer_into_writes_where_the_caller_says) {
  const options_ptr o = new_options();
  ASSERT_EQ(rcdrop_options_set_delete_all(o.get(), 1), RCDROP_OK);
  for (const char* name : {"samples/sample.xls", "tests/fixtures/xlwt_large.xls",
                           "tests/fixtures/lo_objects.xls", "tests/fixtures/corrupt_short.xls"}) {
    SCOPED_TRACE(name);
    const bytes input = read_file(fixture(name));
    const result_ptr plain = clean(o.get(), input);
    std::size_t size = 0;
    const unsigned char* data = rcdrop_result_output(plain.get(), &size);
    // A document that gives no output stands here as empty bytes; the loop then checks that it
    // gives none at any capacity.
    const bytes expected = data != nullptr ? bytes(data, data + size) : bytes();
    // Around the one boundary that matters: 0, 512 and half the size are too small for a larger
    // document, the exact size must just fit, and the last leaves ample room. For an output of
    // 20000 bytes the first three end up in the result's memory, the last two in out.
    for (const std::size_t capacity :
         {std::size_t{0}, std::size_t{512}, size / 2, size, input.size() + 65536}) {
      SCOPED_TRACE(capacity);
      // Declared before the result, so it is destroyed after it: the result may point into this
      // buffer.
      bytes out(capacity + 1, 0xAB);  // one byte past the capacity, never written
      rcdrop_result* raw = nullptr;
      // At capacity 0 the buffer is passed as null, which is allowed; null with a capacity is
      // refused, as checked after the loops.
      ASSERT_EQ(rcdrop_clean_buffer_into(o.get(), input.data(), input.size(), "in.xls",
                                         capacity > 0 ? out.data() : nullptr, capacity, &raw),
                RCDROP_OK);
      const result_ptr r(raw);
      std::size_t got_size = 0;
      const unsigned char* got = rcdrop_result_output(r.get(), &got_size);
      EXPECT_EQ(got != nullptr, data != nullptr);
      if (got == nullptr) continue;
      EXPECT_TRUE(bytes(got, got + got_size) == expected);
      // Holds both ways: a document that fits must not be put elsewhere, and one that does not
      // must not claim the caller's buffer.
      EXPECT_EQ(got == out.data(), capacity >= size);
      EXPECT_EQ(out[capacity], 0xAB);
      EXPECT_EQ(rcdrop_result_report(r.get()), std::string(rcdrop_result_report(plain.get())));
    }
  }
  rcdrop_result* raw = nullptr;
  EXPECT_EQ(rcdrop_clean_buffer_into(o.get(), nullptr, 0, nullptr, nullptr, 1, &raw),
            RCDROP_E_ARGUMENT);
  EXPECT_EQ(raw, nullptr);
}

// What a result says, whole, for comparing one run with another.
std::string everything_of(const rcdrop_result* r) {
  std::size_t size = 0;
  const unsigned char* data = rcdrop_result_output(r, &size);
  std::string all = rcdrop_result_json(r);
  all += rcdrop_result_report(r);
  // Appended with its size, since a document holds zero bytes that would end a C string early.
  if (data != nullptr) all.append(reinterpret_cast<const char*>(data), size);
  return all;
}

// Each of the eight inputs gets its own thread and is cleaned five times, 40 calls sharing one
// options handle. What they produce must equal the results taken beforehand on a single thread.
TEST(library_calls, eight_threads_clean_as_one_by_one) {
  const char* const names[] = {"samples/sample.xls",
                               "tests/fixtures/xlwt_large.xls",
                               "tests/fixtures/gnumeric_index.xls",
                               "tests/fixtures/lo_objects.xls",
                               "tests/fixtures/writeexcel_objects.xls",
                               "tests/fixtures/lo_encrypted.xls",
                               "tests/fixtures/corrupt_short.xls",
                               "tests/fixtures/corrupt_length.xls"};
  std::vector<bytes> inputs;
  for (const char* name : names) inputs.push_back(read_file(fixture(name)));
  // One options handle read by every thread.
  const options_ptr o = new_options();
  ASSERT_EQ(rcdrop_options_set_list_text(o.get(), "E1\nE2\n5C\nFC\nFD\n0B\n", 18), RCDROP_OK);
  std::vector<std::string> alone;
  // Finished before the first thread starts, so that no other call can disturb what the threads
  // are measured against.
  for (const bytes& input : inputs) alone.push_back(everything_of(clean(o.get(), input).get()));

  // Sized before the threads start: each writes only its own element and the vector never moves,
  // so no lock is needed.
  std::vector<std::string> together(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // i is copied because the loop changes it while the thread runs; the rest is taken by
    // reference and lives until after the join.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        rcdrop_result* raw = nullptr;
        if (rcdrop_clean_buffer(o.get(), inputs[i].data(), inputs[i].size(), "in.xls", &raw) !=
            RCDROP_OK) {
          return;
        }
        const result_ptr r(raw);
        const std::string all = everything_of(r.get());
        // Round 0 sets the text that later rounds are held against. A round that differs replaces
        // it with a marker that matches no real result, so the comparison with the single run
        // fails.
        if (round > 0 && all != together[i]) together[i] = "differs between rounds";
        if (round == 0) together[i] = all;
      }
    });
  }
  // The strings may be read only after every thread has ended.
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Compared inside EXPECT_TRUE, so that a mismatch names the input instead of printing two
    // whole documents.
    EXPECT_TRUE(together[i] == alone[i]) << names[i];
  }
}

}  // namespace

}  // namespace rcdrop::test
