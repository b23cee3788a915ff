/*
 * Turns the arguments of rcdrop-batch into an options value and a command that tells batch_main
 * whether to print, refuse or go on. One pass from left to right collects paths and options; the
 * checks on combinations follow, since they need the whole line, and the default number of jobs is
 * filled in last. When the line is refused, error holds the message and the options may be half
 * filled, so they are not to be used.
 */
#include "batch/command_line.h"

#include <thread>

#include "batch/element_names.h"
#include "files/file_env.h"
#include "run/transfer.h"

namespace rcdrop::batch {

// Written by hand beside the parser: a change to an option, a default or an exit status has to be
// made here too.
const char* const usage =
    "usage: rcdrop-batch [OPTIONS] PATH...\n"
    "Cleans every workbook that PATH names, each as rcdrop cleans one: a workbook,\n"
    "a folder (searched for *.xls, *.clean.xls left out), or - (paths read from\n"
    "standard input, one a line). NAME.clean.xls goes beside each NAME.xls.\n"
    "\n"
    "  --list FILE     delete the record types that FILE names (rcdrop.ini's format)\n"
    "  --delete-all    delete every type but those a workbook needs (rcdrop's /d)\n"
    "  --out-dir DIR   put the outputs under DIR, in the inputs' folders as given\n"
    "  --jobs N        clean N workbooks at a time (default: one per processor)\n"
    "  --json          one JSON object a line for each workbook, not its report\n"
    "  --leave-out NAME  leave the document's element NAME out of each copy\n"
    "                  (\\xHH or \\NNN: a character by its number, as in\n"
    "                  \\005SummaryInformation)\n"
    "  --drop-properties  leave out the two property streams (author, company...)\n"
    "  --survey        read every workbook, write nothing: a table of the record\n"
    "                  types and elements the collection holds, and what a list\n"
    "                  would delete (--list and --delete-all are optional here)\n"
    "  -0              paths on standard input each end in NUL (find -print0)\n"
    "  --help          print this and end\n"
    "  --version       print the version and end\n"
    "\n"
    "One of --list and --delete-all is needed but with --survey. Exit status: 0\n"
    "when every workbook found was cleaned (read, with --survey), 1 when any was\n"
    "not or the reports could not be written, 2 for a command line in error.\n";

namespace {

// A decimal count from 1 to most; false for anything else.
bool read_count(const std::string& text, unsigned most, unsigned& out) {
  // Nine digits at most keep value within 999999999, which fits 32 bits, so the sum below can't
  // overflow. The limit counts leading zeros: "007" is 7, but ten characters are refused whatever
  // they say.
  if (text.empty() || text.size() > 9) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Zero is refused and most itself is allowed; out is written only past this point.
  if (value < 1 || value > most) return false;
  out = value;
  return true;
}

}  // namespace

// Expects a fresh out: paths are appended to it, and the check of --list against --delete-all
// reads out.delete_all as set by this line alone.
command parse_arguments(const std::vector<std::string>& arguments, options& out,
                        std::string& error) {
  bool list = false;
  bool jobs_given = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // A lone "-" is a path, and after "--" so is everything, even "--json" or a second "--". The
    // test for an empty argument must come before a[0] is looked at.
    if (options_ended || a == "-" || a.empty() || a[0] != '-') {
      out.paths.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    // Help and version answer at once, so what follows them is not checked: "--help --bogus"
    // prints the help, while "--bogus --help" is an error.
    if (a == "--help") return command::help;
    if (a == "--version") return command::version;
    if (a == "--delete-all") {
      out.delete_all = true;
      continue;
    }
    if (a == "--json") {
      out.json = true;
      continue;
    }
    if (a == "-0") {
      out.nul_separated = true;
      continue;
    }
    if (a == "--survey") {
      out.survey = true;
      continue;
    }
    if (a == "--drop-properties") {
      for (const char16_t* name : run::property_streams) add_element_name(out.leave_out, name);
      out.leave_out_asked = true;
      continue;
    }
    // The options that take a value, as "--name VALUE" or "--name=VALUE".
    const std::size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    // Tested before a value is taken, so an unknown option does not swallow the argument after it.
    // A switch given a value, such as "--json=1", ends here as well.
    if (name != "--list" && name != "--out-dir" && name != "--jobs" && name != "--leave-out") {
      error = "unknown option " + a;
      return command::usage_error;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = a.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, even with a leading dash, and the step
      // of i keeps it from being read again as a path.
      value = arguments[++i];
    } else {
      error = name + " needs a value";
      return command::usage_error;
    }
    if (name == "--leave-out") {
      std::u16string element;
      // The message is left to read_element_name, as none is set here.
      if (!read_element_name(value, element, error)) return command::usage_error;
      add_element_name(out.leave_out, element);
      out.leave_out_asked = true;
    } else if (name == "--list") {
      if (value.empty()) {
        error = "--list needs a file";
        return command::usage_error;
      }
      // A repeated --list replaces the file before it, as --out-dir and --jobs do with theirs;
      // --leave-out adds to its names instead.
      out.list_file = value;
      list = true;
    } else if (name == "--out-dir") {
      if (value.empty()) {
        error = "--out-dir needs a folder";
        return command::usage_error;
      }
      out.out_dir = value;
    } else {
      if (!read_count(value, files::max_files_under_way, out.jobs)) {
        error = "--jobs takes a number from 1 to " + std::to_string(files::max_files_under_way) +
                ", not " + value;
        return command::usage_error;
      }
      jobs_given = true;
    }
  }
  if (out.survey && !out.out_dir.empty()) {
    error = "--survey writes nothing: --out-dir has no use";
    return command::usage_error;
  }
  // Equal flags mean both or neither were given. Both is an error even with --survey; neither is
  // one only without it, since a survey can do without a list.
  if (list == out.delete_all && (list || !out.survey)) {
    error = list ? "--list and --delete-all exclude each other"
                 : "--list FILE or --delete-all is needed";
    return command::usage_error;
  }
  if (out.paths.empty()) {
    error = "no PATH given";
    return command::usage_error;
  }
  if (!jobs_given) {
    // The library may answer 0 when it can't tell the number of processors; one job is used then.
    // A larger machine is held to max_files_under_way, the same limit --jobs has.
    const unsigned processors = std::thread::hardware_concurrency();
    out.jobs = processors == 0 ? 1
               : processors > static_cast<unsigned>(files::max_files_under_way)
                   ? static_cast<unsigned>(files::max_files_under_way)
                   : processors;
  }
  return out.survey ? command::survey : command::clean;
}

}  // namespace rcdrop::batch
