// The hand-off both of the video's tracks share between the caller, who fills segments, and the
// threads that encode them: the buffers free to fill, the segments made and not yet handed to
// the muxer, those begun and waiting for a thread, and the two ends (every segment made, or a
// failure that stops them all). Each waiter has a condition of its own, so that a picture or a
// span of sound wakes only the thread that takes it. A segment has `arrived`, the condition its
// encoder waits on for what it holds.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

template <typename Segment, typename Sample>
struct SegmentQueue {
    std::mutex lock;
    std::condition_variable work;         // a segment to take, or the end
    std::condition_variable room;         // a buffer given back: the caller waits for it
    std::vector<Sample*> freeBuffers;
    std::vector<Segment*> segments;       // made and not yet handed to the muxer
    std::deque<Segment*> toEncode;        // begun, waiting for a thread
    bool closed = false;                  // every segment made
    std::atomic<bool> stopped{false};
};

// The next segment for an encoding thread, waiting for one; null at the end or when stopped.
template <typename Segment, typename Sample>
Segment* segmentQueueNext(SegmentQueue<Segment, Sample>* queue)
{
    std::unique_lock<std::mutex> hold(queue->lock);
    queue->work.wait(hold, [&] { return queue->stopped || !queue->toEncode.empty() || queue->closed; });
    if (queue->stopped || queue->toEncode.empty()) return nullptr;
    Segment* segment = queue->toEncode.front();
    queue->toEncode.pop_front();
    return segment;
}

// Every segment has been made: the threads end once the last is taken.
template <typename Segment, typename Sample>
void segmentQueueClose(SegmentQueue<Segment, Sample>* queue)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->closed = true;
    queue->work.notify_all();
}

// A segment encoded whole: its buffer (`*buffer`, then null) is free for the caller again, and
// the segment leaves the queue for the muxer.
template <typename Segment, typename Sample>
void segmentQueueGiveBack(SegmentQueue<Segment, Sample>* queue, Segment* segment, Sample** buffer)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->freeBuffers.push_back(*buffer);
    *buffer = nullptr;
    queue->segments.erase(std::find(queue->segments.begin(), queue->segments.end(), segment));
    queue->room.notify_all();
}

// One buffer free for the caller again (`*buffer`, then null), its segment still being encoded.
template <typename Segment, typename Sample>
void segmentQueueFreeBuffer(SegmentQueue<Segment, Sample>* queue, Sample** buffer)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->freeBuffers.push_back(*buffer);
    *buffer = nullptr;
    queue->room.notify_all();
}

// A segment encoded whole, its buffers already given back: it leaves the queue for the muxer.
template <typename Segment, typename Sample>
void segmentQueueDone(SegmentQueue<Segment, Sample>* queue, Segment* segment)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->segments.erase(std::find(queue->segments.begin(), queue->segments.end(), segment));
}

// A failure: every waiter, the caller's and each segment's encoder, stops waiting.
template <typename Segment, typename Sample>
void segmentQueueStop(SegmentQueue<Segment, Sample>* queue)
{
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->stopped = true;
    queue->work.notify_all();
    queue->room.notify_all();
    for (Segment* segment : queue->segments) segment->arrived.notify_all();
}
