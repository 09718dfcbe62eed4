/*
 * Starts a program on a new pseudo-terminal and plays its user. One loop types the next reply once
 * its cue has appeared, and otherwise waits for output and collects it. When the output ends,
 * falls silent or takes no more typing, the terminal is closed and the child reaped for its exit
 * code.
 */
#include "tools/ampgen/terminal_session.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ampgen::cli::testing {

TerminalResult RunInTerminal(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& replies,
                             const std::vector<std::string>& environment) {
  // A fixed size, so that output fitted to the width does not depend on where the tests run.
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A pseudo-terminal understands what an xterm does, whatever terminal
    // the tests themselves run on; `environment` may say otherwise.
    setenv("TERM", "xterm", 1);
    // putenv keeps the pointer, not a copy; the strings last until execvp replaces the process.
    for (const auto& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    // Unlike exit, runs none of the exit handlers inherited from the test process.
    _exit(127);
  }

  TerminalResult result;
  std::size_t next_reply = 0;
  std::size_t searched_from = 0;
  while (true) {
    if (next_reply < replies.size()) {
      const auto at = result.output.find(replies[next_reply].first, searched_from);
      if (at != std::string::npos) {
        const std::string& typed = replies[next_reply].second;
        if (write(master, typed.data(), typed.size()) < 0) break;
        // Searching goes on after this cue, so that the same cue given twice must appear twice.
        searched_from = at + replies[next_reply].first.size();
        ++next_reply;
        continue;
      }
    }
    pollfd p{master, POLLIN, 0};
    // The ten seconds start anew with each wait, so they limit silence, not the whole run.
    const int ready = poll(&p, 1, 10000);
    if (ready == 0) {
      kill(pid, SIGKILL);
      result.output += "\n[no output for ten seconds: killed]\n";
      break;
    }
    if (ready < 0 && errno == EINTR) continue;
    char chunk[4096];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    result.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is told as shells do: the SIGKILL above, signal 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace ampgen::cli::testing
