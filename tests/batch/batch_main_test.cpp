// The batch's story from its arguments, as the program runs it: the answers
// that end it before any batch, the stop signals taken before anything is
// looked at, and a stop signal while the workbooks are being found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/command_line.h"
#include "batch/harness.h"
#include "files/memory_env.h"
#include "kit/biff_records.h"
#include "kit/documents.h"

namespace rcdrop::test {
namespace {

// Memory whose stop signal the test delivers: it keeps the handler the
// story hands over, counts the paths looked at before it was handed, and
// signals when stop_on is looked at.
class signalled_env : public files::memory_env {
 public:
  // Copies the count of paths looked at so far, so that a test can tell whether the handler was
  // handed over before the first look. The handler and its context are only kept here; describe
  // calls them later.
  status take_stop_requests(files::stop_request_handler handler, void* context) override {
    ++takes;
    described_before_take = described;
    handler_ = handler;
    context_ = context;
    return s_ok;
  }
  // Signals before passing the call on, so the stop is already requested when the facts of stop_on
  // come back. The look itself still succeeds, which is why that path counts among those found.
  status describe(const std::string& path, files::path_facts& out) override {
    ++described;
    // A look made before the handler is handed over must not call through a null pointer.
    if (path == stop_on && handler_ != nullptr) handler_(context_);
    return memory_env::describe(path, out);
  }

  std::string stop_on;
  int takes = 0;
  int described = 0;
  // Starts at -1, a value no count can have, so that 0 proves both that the signals were taken and
  // that nothing had been looked at by then.
  int described_before_take = -1;

 private:
  files::stop_request_handler handler_ = nullptr;
  void* context_ = nullptr;
};

// Both workbooks hold the same bytes. Names such as missing.xls and never.xls are deliberately not
// put here, since the tests rely on their absence.
void put_books(signalled_env& env) {
  const bytes book = document_of(small_book());
  env.put("a.xls", book.data(), book.size());
  env.put("b.xls", book.data(), book.size());
  env.put("list.ini", "E1\n");
}

TEST(batch_main, answers_that_end_it_before_any_batch) {
  struct row {
    std::vector<std::string> arguments;
    int exit_status;
    std::string out;
    std::string err;
  };
  // The --jobs row has a list and a path as well, so its number is the one thing to refuse.
  // Answers that were asked for exit with 0, refused command lines with 2.
  const row rows[] = {
      {{"--help", "a.xls"}, 0, batch::usage, ""},
      {{"--version"}, 0, "rcdrop-batch " RCDROP_VERSION "\n", ""},
      {{"--delete-all"}, 2, "", "rcdrop-batch: no PATH given\nTry 'rcdrop-batch --help'.\n"},
      {{"--list", "list.ini", "--jobs", "0", "a.xls"},
       2,
       "",
       "rcdrop-batch: --jobs takes a number from 1 to 128, not 0\nTry 'rcdrop-batch --help'.\n"},
  };
  for (const row& r : rows) {
    signalled_env env;
    put_books(env);
    batch::stop_control control;
    const batch_run ran = run_batch_main(r.arguments, env, control);
    EXPECT_EQ(ran.exit_status, r.exit_status) << r.arguments[0];
    EXPECT_EQ(ran.out, r.out) << r.arguments[0];
    EXPECT_EQ(ran.err, r.err) << r.arguments[0];
    EXPECT_EQ(env.takes, 0) << "no batch, no stop signals taken";
    EXPECT_EQ(env.described, 0);
    // The workbook is there to be cleaned, so a missing output shows that no batch ran.
    EXPECT_EQ(env.find("a.clean.xls"), nullptr);
  }
}

TEST(batch_main, a_whole_batch_from_its_arguments_takes_the_stop_signals_first) {
  signalled_env env;
  put_books(env);
  batch::stop_control control;
  // The "-" stands for the two lines given as standard input, so the batch has three workbooks:
  // a.xls from the arguments, then b.xls and missing.xls. Two are cleaned and one is not, which
  // makes the exit status 1.
  const batch_run r = run_batch_main({"--list=list.ini", "--jobs", "1", "--json", "a.xls", "-"},
                                     env, control, "b.xls\nmissing.xls\n");
  EXPECT_EQ(r.exit_status, 1);  // missing.xls
  EXPECT_EQ(env.takes, 1);
  EXPECT_EQ(env.described_before_take, 0);
  EXPECT_FALSE(control.stop_requested());
  EXPECT_NE(r.out.find("{\"input\":\"a.xls\",\"output\":\"a.clean.xls\",\"status\":\"cleaned\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"input\":\"b.xls\",\"output\":\"b.clean.xls\",\"status\":\"cleaned\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"input\":\"missing.xls\",\"output\":null,\"status\":\"not_found\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(env.find("a.clean.xls"), nullptr);
  EXPECT_NE(env.find("b.clean.xls"), nullptr);
  EXPECT_NE(r.err.find("rcdrop-batch: 2 cleaned, 1 not cleaned (1 not found)"), std::string::npos)
      << r.err;
}

TEST(batch_main, a_stop_signal_while_finding_starts_no_workbook) {
  signalled_env env;
  put_books(env);
  // The signal falls on the second of three paths: a.xls has been looked at, b.xls is being looked
  // at, and never.xls is still to come.
  env.stop_on = "b.xls";
  batch::stop_control control;
  const batch_run r = run_batch_main({"--delete-all", "a.xls", "b.xls", "never.xls"}, env, control);
  EXPECT_TRUE(control.stop_requested());
  EXPECT_EQ(r.exit_status, 1);
  // Both paths reached are reported as stopped, a.xls too, since cleaning had not begun. The path
  // after the signal is neither printed nor counted, hence 2 not cleaned and not 3.
  EXPECT_EQ(r.out,
            "== a.xls\nstopped before this workbook.\n"
            "== b.xls\nstopped before this workbook.\n");
  EXPECT_EQ(env.find("a.clean.xls"), nullptr);
  EXPECT_EQ(env.find("b.clean.xls"), nullptr);
  EXPECT_NE(r.err.find("0 cleaned, 2 not cleaned (2 stopped)"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace rcdrop::test
