// The muxer: the video's file. It owns the format context and the temporary file the bytes go to
// (the final name with .partPID after it, renamed into place once whole), the file's two
// streams, and every packet a track has handed it and it has not yet written. It writes them in
// one order, the two streams merged by decoding time, whichever thread hands it a segment
// first, so the file does not follow the threads' timing.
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
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "song_chapters.h"
#include "song_tags.h"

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
};

struct Muxer {
    char path[4096];
    char temp[4200];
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
// is left empty); then writes every packet whose turn has come.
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
