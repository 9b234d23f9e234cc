// Helpers for the player's tests: a scratch folder, running a command and catching what it
// says, making small sound files with the ffmpeg tool, asking ffprobe about a file.
#pragma once

#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

struct CommandResult {
    int exitCode;            // the program's exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// A fresh empty folder under the build's temp area, removed by the caller with removeTree.
std::string makeScratchFolder(const std::string& name);
void removeTree(const std::string& path);

// Runs `command` through the shell with `environment` ("NAME=value ..." prefix) in front.
CommandResult runCommand(const std::string& command, const std::string& environment = "");

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
std::vector<std::string> listFolder(const std::string& path);
std::vector<std::string> splitLines(const std::string& text);
// The value of "key=value" in a program's key=value lines; "" when absent.
std::string keyValue(const std::string& text, const std::string& key);

// Shell quoting for paths.
std::string shellQuoted(const std::string& text);

// Makes a sound file with ffmpeg's aevalsrc: one expression per channel ("|" between them).
bool makeSound(const std::string& path, const std::string& expressions, int rate, double seconds,
               const std::string& codecArgs = "");

// The vorthane program and the test module, as built.
std::string vorthaneProgram();
std::string recordingModulePath();

// The vorthane program's command line with `args` after it, for runCommand.
std::string vorthaneCommand(const std::string& args);

// ffprobe's key=value answer for `entries` (stream=..., format_tags=...) of the streams that
// `select` picks (e.g. "-select_streams v:0", "" for all).
std::map<std::string, std::string> probeFields(const std::string& path, const std::string& select, const std::string& entries);

// What this process writes to its standard error while `work` runs.
std::string stderrDuring(const std::function<void()>& work);

// The exit code of the child `pid` within `seconds`: its status, 128 + the signal that ended
// it, or PROCESS_STILL_RUNNING when it had not ended by then (it is then killed, so no test
// leaves it behind).
#define PROCESS_STILL_RUNNING (-2)
int exitCodeWithin(pid_t pid, double seconds);

// A process id no process has now: a child that has been waited for.
pid_t goneProcess();

// A picture as 8-bit RGB rows.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    const unsigned char* at(int x, int y) const { return reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * width + x) * 3; }
};

// Picture `index` of a video (or the one picture of a PNG), decoded by ffmpeg, optionally
// scaled first by the filter `scale`.
Picture decodePicture(const std::string& path, int index, int width, int height, const std::string& scale = "");

// `command` run by /bin/sh -c in this process's environment and standard streams; -1 when it
// could not be started.
pid_t startShell(const std::string& command);

// Starts `args` (args[0] a path) as a shell would start it in the foreground: SIGINT, SIGTERM
// and SIGPIPE at their defaults (so the player installs its handlers), standard input from
// `inputFd` (-1: /dev/null), standard output to `outPath` (empty: /dev/null), standard error to
// `errPath`. -1 when it could not be started.
pid_t startProgram(const std::vector<std::string>& args, int inputFd, const std::string& outPath, const std::string& errPath);

// posix_spawn attributes for a process group of its own with SIGINT at its default, as a shell
// starts a foreground job that Ctrl-C signals whole; the caller destroys them.
void initForegroundGroup(posix_spawnattr_t* attributes);
