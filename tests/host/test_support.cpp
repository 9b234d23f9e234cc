// The player tests' helpers: scratch folders, commands, sound files, key=value reading.
#include "test_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Single quotes keep everything literal in the shell except a single quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string makeScratchFolder(const std::string& name)
{
    std::string base = std::string(TEST_SCRATCH_DIR);
    mkdir(base.c_str(), 0755);
    // The process id keeps test processes running at the same time apart. The same name asked for
    // twice in one process gives the same path, so whatever the first call left there is removed.
    std::string path = base + "/" + name + "." + std::to_string(getpid());
    removeTree(path);
    mkdir(path.c_str(), 0755);
    return path;
}

void removeTree(const std::string& path)
{
    if (path.size() < 8) return;   // never near the root
    std::string command = "rm -rf " + shellQuoted(path);
    if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
}

// A file that cannot be opened reads as an empty string, so a caller that must tell missing from
// empty needs fileExists as well.
std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    DIR* folder = opendir(path.c_str());
    // A folder that cannot be opened gives the same empty list as one with nothing in it.
    // Otherwise the names come in readdir's order, which is not sorted.
    if (!folder) return names;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    return names;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

std::string keyValue(const std::string& text, const std::string& key)
{
    // Lines hold one or more space-separated pairs; the last occurrence wins.
    std::string found;
    for (const std::string& line : splitLines(text)) {
        std::stringstream words(line);
        std::string word;
        // The key must match from the start of the word up to and including its "=". For "ended",
        // the word "ended=song-end" matches on six characters and leaves "song-end", while
        // "ended_at=3" does not match.
        while (words >> word)
            if (word.compare(0, key.size() + 1, key + "=") == 0) found = word.substr(key.size() + 1);
    }
    return found;
}

CommandResult runCommand(const std::string& command, const std::string& environment)
{
    static int counter;
    std::string base = std::string(TEST_SCRATCH_DIR) + "/cmd." + std::to_string(getpid()) + "." + std::to_string(counter++);
    std::string outPath = base + ".out", errPath = base + ".err";
    // The environment goes in unquoted so that the shell reads NAME=value as an assignment for
    // this command. Standard input is /dev/null, so a command that reads it meets the end at once
    // instead of waiting on the terminal.
    std::string full = environment + " " + command + " > " + shellQuoted(outPath) + " 2> " + shellQuoted(errPath) + " < /dev/null";
    mkdir(TEST_SCRATCH_DIR, 0755);
    int status = system(full.c_str());
    CommandResult result;
    // -1 means that no exit status exists: system failed, or the shell process was ended by a
    // signal.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

bool makeSound(const std::string& path, const std::string& expressions, int rate, double seconds, const std::string& codecArgs)
{
    // In the expressions "|" separates channels, so two expressions make a stereo sound. The codec
    // arguments stand after the input and therefore apply to the output file.
    std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " +
                          shellQuoted("aevalsrc=" + expressions + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds)) +
                          " " + codecArgs + " " + shellQuoted(path);
    CommandResult result = runCommand(command);
    if (result.exitCode != 0) fprintf(stderr, "ffmpeg failed: %s\n%s\n", command.c_str(), result.err.c_str());
    return result.exitCode == 0;
}

std::string vorthaneProgram() { return VORTHANE_PROGRAM; }
std::string recordingModulePath() { return RECORDING_MODULE; }

std::string vorthaneCommand(const std::string& args) { return shellQuoted(vorthaneProgram()) + " " + args; }

// Reads ffprobe's output as one key=value per line, split at the first "=" so that a value may
// hold more of them. A key that several streams or frames repeat keeps its last value. The
// selection goes in unquoted and may be several options.
std::map<std::string, std::string> probeFields(const std::string& path, const std::string& select, const std::string& entries)
{
    CommandResult result = runCommand("ffprobe -v error " + select + " -show_entries " + entries +
                                      " -of default=noprint_wrappers=1 " + shellQuoted(path));
    std::map<std::string, std::string> fields;
    for (const std::string& line : splitLines(result.out)) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

std::string stderrDuring(const std::function<void()>& work)
{
    // Text buffered before the work belongs to the old stderr and must leave first. The swap is
    // made on descriptor 2, so output from child processes is caught as well as this process's
    // own.
    fflush(stderr);
    FILE* file = tmpfile();
    int saved = dup(2);
    dup2(fileno(file), 2);
    work();
    // This must come before descriptor 2 is restored, or buffered text from the work would go to
    // the real stderr.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // The duplicated descriptor shares its offset with the file, which therefore stands after the
    // last byte written.
    rewind(file);
    char block[4096];
    for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    fclose(file);
    return text;
}

// Polls every 20 ms and adds up the sleeps rather than reading a clock, so on a loaded machine the
// limit can stretch. A process past it is killed and reaped, so no child is left behind.
int exitCodeWithin(pid_t pid, double seconds)
{
    int status = 0;
    for (double waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += 0.02) {
        if (waited > seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return PROCESS_STILL_RUNNING;
        }
        usleep(20000);
    }
    // A death by signal is reported as shells do: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

pid_t goneProcess()
{
    pid_t child = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written twice. Once the child is reaped, its id names no process until
    // the system reuses it.
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Every program the tests start, and the parser run in-process, read the config file of a
// scratch folder that holds none, never the user's own: no test depends on the machine's
// settings. A test of the config file writes its own and points XDG_CONFIG_HOME or --config at it.
static const bool configHomeIsScratch = setenv("XDG_CONFIG_HOME", TEST_SCRATCH_DIR "/config-home", 1) == 0;

Picture decodePicture(const std::string& path, int index, int width, int height, const std::string& scale)
{
    // The backslash keeps the comma inside eq() from ending the filter. Frames count from 0, and
    // the scale follows the selection, so only the chosen frame is scaled.
    std::string filters = "select=eq(n\\," + std::to_string(index) + ")";
    if (!scale.empty()) filters += "," + scale;
    CommandResult result = runCommand("ffmpeg -nostdin -v error -i " + shellQuoted(path) + " -vf " + shellQuoted(filters) +
                                      " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    Picture picture;
    // The size is the caller's and is not checked here against the decoded bytes, three for each
    // pixel.
    picture.width = width;
    picture.height = height;
    picture.rgb = result.out;
    return picture;
}

extern char** environ;

pid_t startShell(const std::string& command)
{
    std::string shell = "/bin/sh", flag = "-c", text = command;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

pid_t startProgram(const std::vector<std::string>& args, int inputFd, const std::string& outPath, const std::string& errPath)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard input loses close-on-exec, so a pipe opened with O_CLOEXEC still
    // reaches the program through it, while the original descriptors close.
    if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.empty() ? "/dev/null" : outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals and the signal mask are inherited through exec. Resetting both lets the
    // program receive SIGINT and SIGTERM whatever the test runner had set.
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument must be the program's path. The
    // caller has to reap the returned process.
    if (posix_spawn(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void initForegroundGroup(posix_spawnattr_t* attributes)
{
    posix_spawnattr_init(attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(attributes, &defaults);
    // Group 0 makes the child the leader of a new group with its own id, so a signal to that group
    // reaches its descendants there but not the test. The caller destroys the attributes.
    posix_spawnattr_setpgroup(attributes, 0);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
}
