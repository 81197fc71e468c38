/*
 * Starts programs and collects their exit status and output in two ways. The direct way forks and
 * executes with an argument list, and can capture stdout and stderr separately through pipes. The
 * shell way builds a quoted command line, runs it with popen and gathers both streams as one text;
 * the Node helpers rest on it. In both, output is read to its end before the exit status is
 * collected.
 */
#include "support/process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace fixtures {

// Returns while the program is still running; the caller must collect the pid, for instance with
// waitStatus, or a zombie remains.
pid_t startVorpak(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::function<void()>& inChild) {
  return startProgram(VORPAK_BINARY, args, cwd, inChild);
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::function<void()>& inChild) {
  // Everything the child needs is made before the fork: it may not allocate.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  // The pointers borrow from program and args, which outlive the fork, so nothing is copied.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice. As the directory changes before execvp, a relative
    // program path containing a slash is resolved against cwd.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (inChild) inChild();
    // A bare name is looked up on the PATH.
    execvp(program.c_str(), argv.data());
    // Reached only when execvp fails; 127 is also the shell's status for a command not found.
    _exit(127);
  }
  return pid;
}

// An exit code of 3 gives 3; death by a signal or a failed wait gives -1.
int waitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult runVorpak(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::vector<std::string>& extraEnv) {
  return runProgram(VORPAK_BINARY, args, cwd, extraEnv);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::vector<std::string>& extraEnv) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = startProgram(program, args, cwd, [&] {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    // putenv keeps the pointer itself, which is fine as extraEnv lives until the exec. Entries
    // have the form NAME=value and change only the child's environment.
    for (const auto& entry : extraEnv) putenv(const_cast<char*>(entry.c_str()));
  });
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are drained together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  while (open > 0) {
    poll(fds, 2, -1);
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[k].fd);
        // poll skips negative descriptors, so a finished stream stays in the array without waking
        // the loop.
        fds[k].fd = -1;
        --open;
      } else {
        sinks[k]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  result.status = waitStatus(pid);
  return result;
}

// Inside single quotes only the quote itself is special, so it closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

ShellResult runShell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// env goes in front unquoted, so it must be empty or shell assignments ending in a space, such as
// "A=1 ".
ShellResult runNode(const std::string& script, const std::vector<std::string>& args, const std::string& env) {
  std::string command = env + shellQuote(VORPAK_NODE) + " " +
                        shellQuote((std::filesystem::path(VORPAK_CONSUMERS_DIR) / script).string());
  for (const auto& a : args) command.append(" ").append(shellQuote(a));
  return runShell(command);
}

// Only the exact value off counts; an unset variable or OFF leaves the browser on.
bool browserOff() {
  const char* setting = std::getenv("VORPAK_BROWSER");
  return setting && std::string(setting) == "off";
}

const char* const kBrowserOffReason = "VORPAK_BROWSER=off: the check in Chromium is the Release pass's";

// Returns an empty string when the consumers can run, otherwise the reason they cannot. A set
// endpoint variable, even an empty one, skips the setup script.
std::string setUpConsumers() {
  if (!std::filesystem::exists(VORPAK_NODE)) return "node was not found when CMake ran (" VORPAK_NODE ")";
  if (std::getenv("VORPAK_BROWSER_ENDPOINT")) return "";
  const ShellResult setup = runShell(shellQuote(VORPAK_SETUP_CONSUMERS));
  if (setup.status == 0) return "";
  return "scripts/setup_consumers.sh failed (status " + std::to_string(setup.status) + "):\n" + setup.output;
}

}  // namespace fixtures
