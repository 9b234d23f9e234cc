// The muxer: the video's file. It owns the format context and the temporary file the bytes go to
// (the final name with .partPID after it, renamed into place once whole), the file's two
// streams, and every packet a track has handed it and it has not yet written. It writes them in
// one order, the two streams merged by decoding time, whichever thread hands it a segment
// first, so the file does not follow the threads' timing.
//
// Other targets are written directly (standard output, a FIFO, a character device, a network
// address, an HLS folder), with no temporary. Live, each stream's packets are handed as they
// are encoded, in order, by one thread a stream, and written as soon as their turn comes; a
// network target whose server goes away is reconnected on a thread of the muxer's own, the
// packets made meanwhile dropped, and the stream resumed on a keyframe.
//
// It touches no track: the tracks hand it their segments' packets, numbered in each stream's
// order, and the encoder tells it how many segments a stream has once it has them all. Its own
// lock guards what it holds; a second one lets one thread at a time write.
//
// Every function that fails returns an FFmpeg error code (< 0) and tells nothing: the encoder
// tells it. After a write has failed every later one returns its error; once stopped (another
// part failed), writing ends with AVERROR_EXIT.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "song_chapters.h"
#include "song_tags.h"
#include "video_encode.h"

// The muxer's streams, in the file's order.
enum MuxStream { MUX_VIDEO, MUX_SOUND, MUX_STREAMS };

// One stream's packets, as the tracks have handed them.
struct MuxedStream {
    AVStream* stream;
    AVRational packetTime;            // the time base its track stamps its packets in
    std::map<int64_t, std::vector<AVPacket*>> ready;   // handed segments, by number, not yet wholly written
    int64_t segment;                  // the segment whose packets are written next
    size_t written;                   // its packets written so far (each set to null once taken)
    bool ended;                       // `segments` is known: the track has made them all
    int64_t segments;
    std::deque<AVPacket*> coming;     // live: packets handed, in order, not yet written
    AVCodecParameters* kept;          // a network target's: the stream as it is made again on reconnecting
};

// A network target's connection: lost when a write fails, made again by the reconnecting
// thread, whose waits double from a second up to the settings' limit.
struct MuxConnection {
    bool lost;                        // under `writing`: packets are dropped
    bool awaitKeyframe;               // under `writing`: connected again, waiting for a keyframe
    double lostAt;                    // when the write failed
    double lastWritten;               // seconds of the stream written before it (the last packet's)
    std::thread reconnecting;
    std::mutex lock;                  // over `wake` and `closing`
    std::condition_variable wake;
    std::atomic<bool> closing;        // the muxer is finishing or closing: no more attempts
    AVFormatContext* made;            // under `writing`: a context the thread connected
};

struct Muxer {
    char path[4096];                  // as the user named it
    char url[4200];                   // what is opened: the temporary file, or the target itself
    char temp[4200];                  // a regular file's temporary; empty for other targets
    char formatName[32];              // the container's FFmpeg name; empty: by the path's name
    EncodeTarget target;
    LiveSettings live;
    int directFd;                     // standard output's copy, a FIFO or a device, opened here; -1 when none
    AVDictionary* tags;               // the file's tags, kept for a reconnected stream's header
    MuxConnection connection;
    AVFormatContext* format;
    bool fileOpen;
    bool finished;                    // renamed into place: the temporary is gone
    std::mutex lock;                  // over `streams` once the header is written
    MuxedStream streams[MUX_STREAMS];
    std::mutex writing;               // one thread at a time writes
    int writeFailure;                 // under `writing`: the write that failed (< 0), ending every later one
    std::atomic<bool> stopped;        // another part failed: nothing more is written
};

// The format follows `path`; the bytes go to the temporary file, opened here.
// AVERROR_MUXER_NOT_FOUND when no format goes by that name.
int muxerOpen(Muxer* muxer, const char* path);
// The settings' target: a regular file as muxerOpen opens it; standard output, a FIFO (waited on
// for a reader, Ctrl-C ending the wait) or a device, opened here and written directly; a network
// address connected to; an HLS playlist's folder, whose files the format writes itself.
int muxerOpenTarget(Muxer* muxer, const EncodeSettings* settings);
// Whether the format keeps the codecs' headers in the streams' parameters (an encoder is then
// opened with AV_CODEC_FLAG_GLOBAL_HEADER).
bool muxerGlobalHeader(const Muxer* muxer);
// A stream, with the parameters its track's encoders make; its packets come stamped in
// `packetTime`. The streams are added in their order, MUX_VIDEO first.
int muxerAddStream(Muxer* muxer, MuxStream stream, const AVCodecParameters* parameters, AVRational packetTime);
// The song's tags, then the header (MP4's and MOV's index to come first).
int muxerWriteHeader(Muxer* muxer, const SongTags* tags);
// The songs of a joined video as the file's chapters (MP4's and MOV's chapter track, MKV's
// chapters), each named by its song's title, on the video's clock. Before the header, as the
// songs' headers expect them (MP4 writes its chapter track there); then once more before the
// finish, as the songs turned out (the songs not reached gone). Null: none.
int muxerAddChapters(Muxer* muxer, const SongChapters* chapters);
int muxerSettleChapters(Muxer* muxer, const SongChapters* chapters);
// A track's segment `index` (numbered from 0 in its stream), its packets taken over (the vector
// is left empty); then writes every packet whose turn has come. Live, the packets a track has so
// far, whatever the index (each stream's are handed in order, on one thread).
int muxerAddSegment(Muxer* muxer, MuxStream stream, int64_t index, std::vector<AVPacket*>* packets);
// Writes every packet whose turn has come.
int muxerWriteReady(Muxer* muxer);
// The stream has all its `segments`: once they are written, the other stream's packets need
// not wait for it.
void muxerEndStream(Muxer* muxer, MuxStream stream, int64_t segments);
// Once both streams have ended and every thread that hands segments has: the packets left
// written, the trailer, the file closed and renamed into place (a file already there by that
// name replaced only then). AVERROR_BUG, `what` set, when packets were left behind.
int muxerFinish(Muxer* muxer, const char** what);
// The name the finish renames the file to, instead of the one it was opened with (an
// interrupted render's partial file); its format stays the one that name chose.
void muxerFinalName(Muxer* muxer, const char* path);
// Nothing more is written, by any thread.
void muxerStop(Muxer* muxer);
// Frees everything; an unfinished temporary file is removed. Every thread that writes has ended.
void muxerClose(Muxer* muxer);
