// The batch render: each song rendered by a child process running this same program's ordinary
// single-song render, since the module and the Win32 stand-in keep their state in static
// storage and on one thread, so songs at once need processes of their own. The children's
// key=value progress lines (their stdout is a pipe) feed one view of the whole batch; their
// last error line is a failed song's reason.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "batch_plan.h"
#include "batch_shard.h"
#include "fault_point.h"
#include "host_status.h"
#include "options.h"
#include "output_sink.h"
#include "platform.h"
#include "rates.h"
#include "run.h"
#include "song_header.h"

extern char** environ;

enum SongState { SONG_WAITING, SONG_RUNNING, SONG_RENDERED, SONG_SKIPPED, SONG_FAILED, SONG_STOPPED };

struct SongRender {
    BatchSong song;
    int number;                // from 1, in the batch's order
    SongState state;
    pid_t pid;
    int outFd, errFd;          // the child's stdout and stderr while open, else -1
    std::string outPart, errPart;   // a line not yet ended
    std::string reason;        // a failure's reason: the child's last error line
    std::vector<std::string> warnings;
    int64_t frame, frames;     // its progress: frames drawn and expected
    int64_t framesDrawn;       // from its summary
    double startedAt, seconds;
};

struct Batch {
    const Options* options;
    std::vector<SongRender> songs;
    int count;                 // the whole batch's songs, as {n} and the song lines number them (--shard renders some)
    std::string program;
    int jobs, threads;         // threads: each child's --threads, its share of the cores; 0: the user's own
    bool view, keyValues;      // a progress line on the terminal (stderr); key=value lines (stdout)
    bool viewShown;
    double start, lastView;
    bool stopping;             // interrupted: no more children, the running ones told to stop
    double stopAt;
    std::string parentEntry;   // BATCH_PARENT_VARIABLE=pid, in each child's environment
    std::vector<char*> environment;   // the children's: this one's, and parentEntry
};

// Seconds the running children get to stop at their next frame and remove their temporaries
// before they are killed (and their temporaries removed here).
#define STOP_GRACE_SECONDS 10

// A render uses every core it is given (the board's workers and the video's segments follow
// --threads), but its start and end (the module loading, the last segments) leave cores idle:
// a song for every four cores keeps the machine busy, each given its share of the cores as its
// --threads, so the renders together never ask for more threads than the machine has. The
// share changes no byte of any song's file.
#define CORES_PER_RENDER 4

// Each child's --threads: its share of the cores, rounded up, and at least two while the songs
// at once are fewer than the cores, since one leaves the child's board and encoders all on its
// run thread, serial (--jobs 8 on 15 cores gave each 1, and the batch took 1.57 times as long as
// with 2). As many songs as cores or more keep every core busy by themselves: there a serial
// child wastes nothing on handing work between threads (--jobs 8 on 2 cores: 17.6 s with one
// thread each, 18.8 with two).
static int childThreads(int cores, int jobs)
{
    if (jobs >= cores) return 1;
    return std::max(2, (cores + jobs - 1) / jobs);
}

static void chooseJobs(Batch* batch, int toRender)
{
    int cores = hostCoreCount();
    int jobs = batch->options->jobs > 0 ? batch->options->jobs : std::max(1, cores / CORES_PER_RENDER);
    batch->jobs = std::max(1, std::min(jobs, toRender));
    batch->threads = batch->options->threads > 0 ? 0 : childThreads(cores, batch->jobs);
}

static int terminalWidth()
{
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 100;
}

static void clearView(Batch* batch)
{
    if (!batch->viewShown) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    batch->viewShown = false;
}

static int countIn(const Batch* batch, SongState state)
{
    int count = 0;
    for (const SongRender& song : batch->songs) count += song.state == state;
    return count;
}

// The frames a song not yet started is expected to draw: its length, within the asked limit.
static int64_t expectedFrames(const Batch* batch, const SongRender* song)
{
    int64_t limit = optionsFrameRange(batch->options).end;
    if (!song->song.problem.empty() || song->song.seconds <= 0) return limit;
    int64_t frames = int64_t(ceil(song->song.seconds * FRAME_RATE));
    return limit < 0 ? frames : std::min(frames, limit);
}

// Seconds left for the whole batch: the frames still to draw at the rate the batch has drawn
// them so far; songs of unknown length are taken at the average of the known ones.
static double secondsLeft(const Batch* batch, double now)
{
    int64_t done = 0, left = 0, known = 0;
    int unknown = 0, knownCount = 0;
    for (const SongRender& song : batch->songs) {
        if (song.state == SONG_RENDERED) done += song.framesDrawn;
        if (song.state == SONG_RUNNING) {
            done += song.frame;
            left += std::max<int64_t>(0, song.frames - song.frame);
        }
        if (song.state != SONG_WAITING) continue;
        int64_t expected = expectedFrames(batch, &song);
        if (expected < 0) unknown++;
        else {
            left += expected;
            known += expected;
            knownCount++;
        }
    }
    if (unknown > 0 && knownCount > 0) left += unknown * (known / knownCount);
    double elapsed = now - batch->start;
    return done > 0 && elapsed > 0 ? double(left) / (double(done) / elapsed) : -1;
}

static std::string clockText(double seconds)
{
    if (seconds < 0) return "?";
    long whole = long(seconds + 0.5);
    char text[32];
    if (whole >= 3600) snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

static std::string baseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole batch, twice a second: songs done of N, the current ones, the time left.
static void showView(Batch* batch, bool final)
{
    double now = hostSeconds();
    if (!final && now - batch->lastView < 0.5) return;
    batch->lastView = now;
    int total = int(batch->songs.size());
    int ended = total - countIn(batch, SONG_WAITING) - countIn(batch, SONG_RUNNING);
    int failed = countIn(batch, SONG_FAILED);
    double left = final ? 0 : secondsLeft(batch, now);
    if (batch->keyValues) {
        std::string running;
        for (const SongRender& song : batch->songs)
            if (song.state == SONG_RUNNING) running += (running.empty() ? "" : ",") + std::to_string(song.number);
        printf("batch=%s done=%d songs=%d failed=%d running=%s left=%.1f\n", final ? "end" : "continue", ended, total, failed,
               running.empty() ? "none" : running.c_str(), left);
        fflush(stdout);
    }
    if (!batch->view || final) return;
    std::string line = "vorthane: " + std::to_string(ended) + " of " + std::to_string(total) + " songs done";
    if (failed) line += ", " + std::to_string(failed) + " failed";
    std::string current;
    for (const SongRender& song : batch->songs) {
        if (song.state != SONG_RUNNING) continue;
        int percent = song.frames > 0 ? int(std::min<int64_t>(100, song.frame * 100 / song.frames)) : 0;
        current += (current.empty() ? "; now " : ", ") + baseName(song.song.path) + " " + std::to_string(percent) + "%";
    }
    line += current + "; " + clockText(left) + " left";
    size_t width = size_t(terminalWidth() - 1);
    if (line.size() > width) line = line.substr(0, width - 3) + "...";
    fprintf(stderr, "\r\033[K%s", line.c_str());
    fflush(stderr);
    batch->viewShown = true;
}

// One line a song, as it ends: what became of it, and for a failure why.
static void printSongLine(Batch* batch, const SongRender* song)
{
    bool failed = song->state == SONG_FAILED;
    if (batch->options->quiet && !failed) return;
    clearView(batch);
    FILE* out = batch->options->quiet ? stderr : stdout;
    fprintf(out, "vorthane: [%d/%d] %s: ", song->number, batch->count, song->song.path.c_str());
    if (song->state == SONG_RENDERED)
        fprintf(out, "rendered %.1f s to %s in %.1f s\n", double(song->framesDrawn) / FRAME_RATE, song->song.output.c_str(),
                song->seconds);
    else if (song->state == SONG_SKIPPED)
        fprintf(out, "skipped, %s exists (--overwrite replaces it)\n", song->song.output.c_str());
    else if (failed)
        fprintf(out, "FAILED: %s\n", song->reason.c_str());
    else if (song->reason.find(".partial.") != std::string::npos)
        fprintf(out, "stopped: %s\n", song->reason.c_str());   // its render kept what it drew
    else
        fprintf(out, "stopped, nothing written to %s\n", song->song.output.c_str());
    for (const std::string& warning : song->warnings)
        fprintf(stderr, "vorthane: [%d/%d] %s: warning: %s\n", song->number, batch->count, song->song.path.c_str(),
                warning.c_str());
    fflush(out);
}

static void failSong(Batch* batch, SongRender* song, const std::string& reason)
{
    song->state = SONG_FAILED;
    song->reason = reason;
    printSongLine(batch, song);
}

// Every song's output name; songs whose name another song already has fail (they would write
// over each other); outputs that exist are skipped without --overwrite.
static int planOutputs(Batch* batch)
{
    const Options* options = batch->options;
    std::map<std::string, int> taken;
    std::string found;
    int count = batch->count;
    for (SongRender& song : batch->songs) {
        if (song.song.problem.empty()) songHeaderRead(song.song.path.c_str(), &song.song.tags, &song.song.seconds);
        song.song.output = outputTemplateFill(options->output, &song.song, song.number, count);
    }
    // The template's ending decides the kind of output for every song alike.
    OutputKind kind;
    if (outputKindForRender(batch->songs[0].song.output.c_str(), &kind) != HOST_OK) return HOST_USAGE;
    for (SongRender& song : batch->songs) {
        auto [first, added] = taken.emplace(song.song.output, song.number);
        if (!song.song.problem.empty()) failSong(batch, &song, song.song.problem);
        else if (!added)
            failSong(batch, &song, "its output " + song.song.output + " is song " + std::to_string(first->second) +
                                       "'s too; put {n} in the template to tell them apart");
        else if (!options->overwrite && outputExists(song.song.output.c_str(), kind, &found)) {
            song.state = SONG_SKIPPED;
            printSongLine(batch, &song);
        }
    }
    return HOST_OK;
}

// The folders the output's name holds, made as needed.
static int makeParentFolders(const std::string& output, std::string* reason)
{
    for (size_t slash = output.find('/', 1); slash != std::string::npos; slash = output.find('/', slash + 1)) {
        std::string folder = output.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            *reason = "cannot make the folder '" + folder + "': " + strerror(errno);
            return HOST_NO_OUTPUT;
        }
    }
    return HOST_OK;
}

#define BATCH_PARENT_VARIABLE "VORTHANE_BATCH_PARENT"

// The children's environment: this one, and the batch's process id for each child to watch
// (batchChildWatchParent). Made once, before the first child starts.
static void makeChildEnvironment(Batch* batch)
{
    static const char prefix[] = BATCH_PARENT_VARIABLE "=";
    for (char** entry = environ; *entry; entry++)
        if (strncmp(*entry, prefix, strlen(prefix)) != 0) batch->environment.push_back(*entry);
    batch->parentEntry = prefix + std::to_string(getpid());
    batch->environment.push_back(const_cast<char*>(batch->parentEntry.c_str()));
    batch->environment.push_back(nullptr);
}

// The ordinary render of one song, with the batch's options and the song's output name, which
// is final: written with its braces doubled, so the render takes it as the name it is.
static void startSong(Batch* batch, SongRender* song)
{
    std::string reason;
    if (makeParentFolders(song->song.output, &reason) != HOST_OK) return failSong(batch, song, reason);
    std::string threads = std::to_string(batch->threads);
    // Every brace doubled: a tag or a file name may hold braces ("{title}" as a title), which the
    // song's render must take as they stand, not fill in again.
    std::string output = nameTemplateEscaped(song->song.output);
    std::vector<char*> args{const_cast<char*>(batch->program.c_str()), const_cast<char*>("render")};
    for (const char* option : batch->options->passOn) args.push_back(const_cast<char*>(option));
    if (batch->threads > 0) {
        args.push_back(const_cast<char*>("--threads"));
        args.push_back(const_cast<char*>(threads.c_str()));
    }
    // The batch has already kept the outputs that exist; a song's render replaces one only
    // when the batch was asked to, and refuses a file that appeared since.
    if (batch->options->overwrite) args.push_back(const_cast<char*>("--overwrite"));
    // The video's text may name the song's {n}, which only the batch knows: given again, filled in.
    std::string overlay;
    if (batch->options->video.overlay) {
        overlay = nameTemplateFillNumber(batch->options->video.overlay, song->number, int(batch->songs.size()));
        args.push_back(const_cast<char*>("--overlay"));
        args.push_back(const_cast<char*>(overlay.c_str()));
    }
    for (const char* tail : {"-o", output.c_str(), "--", song->song.path.c_str()}) args.push_back(const_cast<char*>(tail));
    args.push_back(nullptr);

    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return failSong(batch, song, std::string("cannot start its render: ") + strerror(errno));
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return failSong(batch, song, std::string("cannot start its render: ") + strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    int spawned = faultPoint("batch.spawn") ? EAGAIN
                                            : posix_spawn(&song->pid, batch->program.c_str(), &actions, nullptr, args.data(),
                                                          batch->environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return failSong(batch, song, std::string("cannot start its render: ") + strerror(spawned));
    }
    song->outFd = out[0];
    song->errFd = err[0];
    song->state = SONG_RUNNING;
    song->startedAt = hostSeconds();
}

static std::string fieldOf(const std::string& line, const char* key)
{
    std::string prefix = std::string(key) + "=";
    size_t at = line.rfind(" " + prefix);
    at = line.compare(0, prefix.size(), prefix) == 0 ? 0 : at == std::string::npos ? at : at + 1;
    if (at == std::string::npos) return "";
    size_t start = at + prefix.size();
    return line.substr(start, line.find(' ', start) - start);
}

// A line of the render's own key=value report, as against what else reached its stdout.
static bool isKeyValue(const std::string& line)
{
    size_t equals = line.find('=');
    return equals != std::string::npos && equals > 0 && line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == equals;
}

// The render's stdout carries its progress and summary; anything else there is the module's own
// word (a texture it could not load), which the user must see: it is kept as a warning.
static void takeOutLine(SongRender* song, const std::string& line)
{
    if (!line.empty() && !isKeyValue(line)) {
        song->warnings.push_back(line);
    } else if (line.compare(0, 9, "progress=") == 0) {
        song->frame = atoll(fieldOf(line, "frame").c_str());
        song->frames = atoll(fieldOf(line, "frames").c_str());
    } else if (line.compare(0, 13, "frames_drawn=") == 0) {
        song->framesDrawn = atoll(line.c_str() + 13);
    }
}

static void takeErrLine(SongRender* song, const std::string& line)
{
    static const char program[] = "vorthane: ", warning[] = "warning: ";
    std::string text = line.compare(0, strlen(program), program) == 0 ? line.substr(strlen(program)) : line;
    if (text.compare(0, strlen(warning), warning) == 0) song->warnings.push_back(text.substr(strlen(warning)));
    else if (!text.empty()) song->reason = text;
}

// Reads what the child wrote on `*fd`; closes it at its end.
static void readChild(SongRender* song, int* fd, bool isOut)
{
    char buffer[4096];
    ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    std::string* part = isOut ? &song->outPart : &song->errPart;
    if (got > 0) part->append(buffer, size_t(got));
    size_t end;
    while ((end = part->find('\n')) != std::string::npos) {
        std::string line = part->substr(0, end);
        part->erase(0, end + 1);
        if (isOut) takeOutLine(song, line);
        else takeErrLine(song, line);
    }
    if (got <= 0) {
        if (!part->empty()) isOut ? takeOutLine(song, *part) : takeErrLine(song, *part);
        part->clear();
        close(*fd);
        *fd = -1;
    }
}

// A child whose output has ended: its exit status decides what became of the song.
static void reapSong(Batch* batch, SongRender* song)
{
    int status = 0;
    if (waitpid(song->pid, &status, 0) < 0) status = 0;
    song->seconds = hostSeconds() - song->startedAt;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == HOST_OK) song->state = SONG_RENDERED;
    else if (code == HOST_INTERRUPTED || batch->stopping) song->state = SONG_STOPPED;
    else {
        song->state = SONG_FAILED;
        if (WIFSIGNALED(status)) song->reason = "its render was killed by signal " + std::to_string(WTERMSIG(status));
        else if (song->reason.empty()) song->reason = "its render ended with exit code " + std::to_string(code);
    }
    if (song->state == SONG_STOPPED && !WIFEXITED(status))
        unlink((song->song.output + ".part" + std::to_string(song->pid)).c_str());   // killed before it could clean up
    printSongLine(batch, song);
}

// Interrupted: the running renders are told to stop (a terminal's Ctrl-C reached them too)
// and, past the grace time, killed.
static void stopChildren(Batch* batch)
{
    double now = hostSeconds();
    if (!batch->stopping) {
        batch->stopping = true;
        batch->stopAt = now;
        for (SongRender& song : batch->songs)
            if (song.state == SONG_RUNNING) kill(song.pid, SIGTERM);
    } else if (now - batch->stopAt > STOP_GRACE_SECONDS) {
        for (SongRender& song : batch->songs)
            if (song.state == SONG_RUNNING) kill(song.pid, SIGKILL);
    }
}

// Runs the children, --jobs at a time, until every song has ended.
static void runSongs(Batch* batch)
{
    size_t next = 0;
    while (true) {
        if (hostInterrupted()) stopChildren(batch);
        int running = countIn(batch, SONG_RUNNING);
        while (!batch->stopping && running < batch->jobs && next < batch->songs.size()) {
            SongRender* song = &batch->songs[next++];
            if (song->state != SONG_WAITING) continue;
            startSong(batch, song);
            running += song->state == SONG_RUNNING;
        }
        if (running == 0 && (batch->stopping || next >= batch->songs.size())) break;
        std::vector<pollfd> watched;
        std::vector<std::pair<SongRender*, bool>> owners;
        for (SongRender& song : batch->songs) {
            if (song.state != SONG_RUNNING) continue;
            if (song.outFd >= 0) {
                watched.push_back(pollfd{song.outFd, POLLIN, 0});
                owners.push_back({&song, true});
            }
            if (song.errFd >= 0) {
                watched.push_back(pollfd{song.errFd, POLLIN, 0});
                owners.push_back({&song, false});
            }
        }
        poll(watched.data(), watched.size(), 200);
        for (size_t i = 0; i < watched.size(); i++) {
            if (!watched[i].revents) continue;
            SongRender* song = owners[i].first;
            readChild(song, owners[i].second ? &song->outFd : &song->errFd, owners[i].second);
        }
        for (SongRender& song : batch->songs)
            if (song.state == SONG_RUNNING && song.outFd < 0 && song.errFd < 0) reapSong(batch, &song);
        showView(batch, false);
    }
}

static void printTotals(Batch* batch)
{
    clearView(batch);
    if (batch->options->quiet) return;
    showView(batch, true);
    int total = int(batch->songs.size());
    printf("vorthane: %d song%s: %d rendered, %d skipped, %d failed", total, total == 1 ? "" : "s", countIn(batch, SONG_RENDERED),
           countIn(batch, SONG_SKIPPED), countIn(batch, SONG_FAILED));
    int stopped = countIn(batch, SONG_STOPPED) + countIn(batch, SONG_WAITING);
    if (stopped) printf(", %d not made (interrupted)", stopped);
    std::string failures;
    for (const SongRender& song : batch->songs)
        if (song.state == SONG_FAILED) failures += (failures.empty() ? "" : ", ") + std::to_string(song.number) + " " + baseName(song.song.path);
    if (!failures.empty()) printf(" (failed: %s)", failures.c_str());
    printf(".\n");
    fflush(stdout);
}

static int startBatch(Batch* batch, const Options* options)
{
    if (!options->output || !nameTemplateHasFields(options->output)) {
        hostError("several songs, a folder or a playlist need an output name template, such as -o 'videos/{stem}.mp4' "
                  "(names: {stem}, {title}, {artist}, {album}, {n})");
        return HOST_USAGE;
    }
    int status = outputTemplateCheck(options->output);
    if (status != HOST_OK) return status;
    if (options->songs.empty()) {
        hostError("the output template '%s' names each song's output; give songs, a folder or a playlist", options->output);
        return HOST_USAGE;
    }
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        hostError("cannot find this program's own file to render each song: %s", strerror(errno));
        return HOST_NO_OUTPUT;
    }
    batch->program.assign(self, size_t(length));
    std::vector<BatchSong> listed;
    std::vector<int> numbers;
    status = batchListShare(options->songs, options->shardIndex, options->shardCount, &listed, &numbers, &batch->count);
    if (status != HOST_OK) return status;
    if (listed.empty()) {
        // Nothing to make, but a template the other shares refuse is refused here too.
        OutputKind kind;
        if (outputKindForRender(options->output, &kind) != HOST_OK) return HOST_USAGE;
        if (!options->quiet)
            printf("vorthane: share %d/%d holds none of the batch's %d song%s\n", options->shardIndex, options->shardCount,
                   batch->count, batch->count == 1 ? "" : "s");
        return HOST_OK;
    }
    for (size_t i = 0; i < listed.size(); i++) {
        SongRender song{};
        song.song = listed[i];
        song.number = numbers[i];
        song.outFd = song.errFd = -1;
        batch->songs.push_back(song);
    }
    return planOutputs(batch);
}

int batchRender(const Options* options)
{
    Batch batch{};
    batch.options = options;
    batch.view = !options->quiet && isatty(STDERR_FILENO);
    batch.keyValues = !options->quiet && !isatty(STDOUT_FILENO);
    batch.start = batch.lastView = hostSeconds();
    int status = startBatch(&batch, options);
    if (status != HOST_OK) return status;
    chooseJobs(&batch, countIn(&batch, SONG_WAITING));
    makeChildEnvironment(&batch);
    runSongs(&batch);
    printTotals(&batch);
    if (batch.stopping) return HOST_INTERRUPTED;
    return countIn(&batch, SONG_FAILED) > 0 ? HOST_SOME_FAILED : HOST_OK;
}

// A song's render is told its batch's process id: should the batch die, even by SIGKILL, the
// kernel sends the render SIGTERM, so it stops at its next frame and removes its temporary
// instead of running on as an orphan. The parent may have died before the watch was set: then
// its id is no longer this process's parent, and the render stops at once.
bool batchChildWatchParent()
{
    const char* parent = getenv(BATCH_PARENT_VARIABLE);
    if (!parent || !*parent) return true;
    pid_t batch = pid_t(strtol(parent, nullptr, 10));
    // The batch passes a terminal's Ctrl-C on to its renders, which had it from the terminal too.
    hostSignalsPassedOnBy(long(batch));
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;
    return getppid() == batch;
}
