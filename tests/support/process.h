// Starting programs from tests: the built vorpak (waited for, or left running with its ends
// wired by the caller), a shell command, node on a consumer script, and the consumers' set-up.
// Also the VORPAK_BROWSER setting with which the sanitizer pass leaves the checks in Chromium,
// whose cost is the browser's, to the Release pass. Every test starts programs through here.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

struct RunResult {
  int status = -1;  // exit status, or -1 if the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the built vorpak with args (program name added) in the working directory cwd.
// extraEnv entries ("NAME=value") are added to the environment.
RunResult runVorpak(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    const std::vector<std::string>& extraEnv = {});

// Starts the built vorpak in cwd and returns its process id without waiting. inChild runs in the
// new process before the program starts, to wire its standard streams or environment; it may
// only make system calls. Throws when the process cannot be made.
pid_t startVorpak(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::function<void()>& inChild = {});

// The same for any program (a path, or a name looked up on the PATH); status 127 when it
// cannot be started.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::vector<std::string>& extraEnv = {});
pid_t startProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::function<void()>& inChild = {});

// The process's exit status, or -1 when a signal ended it; waits for it.
int waitStatus(pid_t pid);

// s as one word of a POSIX shell command.
std::string shellQuote(const std::string& s);

struct ShellResult {
  int status = -1;     // exit status, or -1 if the command could not run or did not exit
  std::string output;  // standard output and error together
};

// Runs command in /bin/sh and collects its output.
ShellResult runShell(const std::string& command);

// Runs node on script (a file in tests/consumers) with args; env ("NAME=value NAME=value ")
// is set for it alone.
ShellResult runNode(const std::string& script, const std::vector<std::string>& args,
                    const std::string& env = "");

// True when VORPAK_BROWSER=off: the checks in Chromium are left to the Release pass.
bool browserOff();
// The reason a skipped browser check gives.
extern const char* const kBrowserOffReason;

// Makes tests/consumers ready (npm packages and Chromium): "" when ready, else why not. Under
// CTest the browser fixture has done so once for the whole run and this returns at once.
std::string setUpConsumers();

}  // namespace fixtures
