#include "tests/support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace testsupport {

namespace {

// The arguments as exec takes them, ending in a null.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// This process's environment with the `extra` entries ("NAME=value") in
// place of those of the same names, ending in a null.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& extra_environment) {
  std::vector<char*> environment;
  for (const auto& e : extra_environment) environment.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& extra : extra_environment) {
      const auto name_end = extra.find('=');
      replaced |=
          name_end != std::string::npos && entry.substr(0, entry.find('=') + 1) == extra.substr(0, name_end + 1);
    }
    if (!replaced) environment.push_back(*e);
  }
  environment.push_back(nullptr);
  return environment;
}

// The parent's ends of the pipes to the child's standard streams.
struct Pipes {
  int in = -1, out = -1, err = -1;
};

// Starts the child on pipes; it writes `cannot_run` to its errors when the
// program cannot be run.
pid_t ForkOnPipes(const std::vector<char*>& args, const std::vector<char*>& environment, const std::string& cannot_run,
                  Pipes& parent) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execvpe(args[0], args.data(), environment.data());
    [[maybe_unused]] const auto n = write(2, cannot_run.data(), cannot_run.size());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  parent = {in_pipe[1], out_pipe[0], err_pipe[0]};
  return pid;
}

// Writes what the pipe takes of the rest of the input; false once the pipe
// is closed, the input all written or its reader gone.
bool WriteSome(int fd, const std::string& input, std::size_t& written) {
  const ssize_t n = write(fd, input.data() + written, input.size() - written);
  if (n > 0) written += static_cast<std::size_t>(n);
  if (n > 0 && written < input.size()) return true;
  close(fd);
  return false;
}

// Appends what the pipe holds; false once the pipe is closed at its end.
bool ReadSome(int fd, std::string& sink) {
  char chunk[4096];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    sink.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  close(fd);
  return false;
}

// Feeds the child its input and takes what it writes, as each pipe is
// ready, so that neither side waits on a full pipe; until it closes both
// of its outputs.
void FeedAndCollect(const Pipes& pipes, const std::string& input, CommandResult& result) {
  std::size_t written = 0;
  if (input.empty()) close(pipes.in);
  bool in_open = !input.empty(), out_open = true, err_open = true;
  while (out_open || err_open || in_open) {
    std::vector<pollfd> fds;
    if (in_open) fds.push_back({pipes.in, POLLOUT, 0});
    if (out_open) fds.push_back({pipes.out, POLLIN, 0});
    if (err_open) fds.push_back({pipes.err, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == pipes.in) in_open = WriteSome(p.fd, input, written);
      else if (p.fd == pipes.out) out_open = ReadSome(p.fd, result.out);
      else err_open = ReadSome(p.fd, result.err);
    }
  }
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::string>& extra_environment) {
  // Everything the child needs is made before the fork: with other threads
  // about, the child may not allocate (another thread may hold the
  // allocator's lock), and takes no other thread's pipes along.
  const std::vector<char*> args = ArgumentPointers(argv);
  const std::vector<char*> environment = EnvironmentWith(extra_environment);
  const std::string cannot_run = "cannot run " + argv.front() + "\n";
  Pipes pipes;
  const pid_t pid = ForkOnPipes(args, environment, cannot_run, pipes);
  signal(SIGPIPE, SIG_IGN);

  CommandResult result;
  FeedAndCollect(pipes, input, result);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.peak_memory_kib = usage.ru_maxrss;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

int StartInBackground(const std::vector<std::string>& argv, bool keep_errors) {
  const std::vector<char*> args = ArgumentPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!keep_errors) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace testsupport
