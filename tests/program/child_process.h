// Runs the built tool as a child process and reads back what it left.
//
// RCDROP_BIN overrides the binary, RCDROP_RUNNER (e.g. "wine") prefixes the
// command, RCDROP_CRLF=1 expects CR LF line ends.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/biff_records.h"
#include "kit/bytes.h"

#ifndef RCDROP_BIN_DEFAULT
#error "RCDROP_BIN_DEFAULT must name the built tool"
#endif

namespace rcdrop::test {

namespace fs = std::filesystem;

inline std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

inline std::string line_ends(const std::string& text) {
  if (env_or("RCDROP_CRLF", "") != "1") return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct run_result {
  std::string out;
  std::string err;
  int exit_status = -1;  // -1: did not exit normally
};

// In a forked child: runs command (a program and its arguments) in place of
// the child; never returns.
[[noreturn]] inline void exec_command(std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (std::string& s : command) argv.push_back(s.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Runs the tool in dir with the given arguments; a hung child is killed.
inline run_result run_tool_in(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  std::istringstream runner(env_or("RCDROP_RUNNER", ""));
  for (std::string word; runner >> word;) command.push_back(word);
  command.push_back(env_or("RCDROP_BIN", RCDROP_BIN_DEFAULT));
  command.insert(command.end(), args.begin(), args.end());

  const fs::path out_path = dir.parent_path() / (dir.filename().string() + ".stdout");
  const fs::path err_path = dir.parent_path() / (dir.filename().string() + ".stderr");
  std::fflush(nullptr);  // a child must not write out the parent's buffered output
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen(out_path.c_str(), "wb", stdout) || !freopen(err_path.c_str(), "wb", stderr))
      _exit(126);
    alarm(120);
    exec_command(command);
  }
  run_result r;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    r.exit_status = WEXITSTATUS(wstatus);
  const bytes o = read_file(out_path), e = read_file(err_path);
  r.out.assign(o.begin(), o.end());
  r.err.assign(e.begin(), e.end());
  fs::remove(out_path);
  fs::remove(err_path);
  return r;
}

// Every regular file under dir, by relative path (links are not followed).
inline std::map<std::string, bytes> snapshot(const fs::path& dir) {
  std::map<std::string, bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    files[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return files;
}

}  // namespace rcdrop::test
