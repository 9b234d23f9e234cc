// Wave output through winmm, declared here from the published interface: a ring of blocks, one
// per picture, queued on the default device; the picture's retrace pacing keeps the time.
#include "sound_out.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "host_status.h"
#include "rates.h"
#include "win32api.h"

extern "C" {
// Plays float samples as 16-bit PCM through a ring of wave blocks, with no callback and no thread
// of its own. Opening queues a little silence; each write then converts its samples into the slot
// at next and hands it to the device. The driver sets WHDR_DONE in a slot's header once it has
// finished with it, and only then is the slot filled again. The ring has no lock, so calls on one
// SoundOut must not overlap.
typedef struct HWAVEOUT__* HWAVEOUT;

// WAVEFORMATEX is byte-packed: 18 bytes.
typedef struct __attribute__((packed)) {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX;
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

typedef struct wavehdr_tag {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    ULONG_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    struct wavehdr_tag* lpNext;
    ULONG_PTR reserved;
} WAVEHDR;
// Eight fields of four bytes each; a build with eight-byte pointers stops here.
static_assert(sizeof(WAVEHDR) == 32, "WAVEHDR is 32 bytes on Win32");

UINT WINAPI waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, ULONG_PTR dwCallback,
                        ULONG_PTR dwInstance, DWORD fdwOpen);
UINT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
UINT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
UINT WINAPI waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
UINT WINAPI waveOutReset(HWAVEOUT hwo);
UINT WINAPI waveOutClose(HWAVEOUT hwo);
}

#define WAVE_MAPPER ((UINT)-1)
#define WAVE_FORMAT_PCM 1
#define CALLBACK_NULL 0
#define WHDR_DONE 0x00000001
#define WHDR_PREPARED 0x00000002
#define MMSYSERR_NOERROR 0

// At 60 pictures a second the ring holds 16 / 60 s, about 267 ms of sound, and the lead 2 / 60 s,
// about 33 ms.
enum { RingBlocks = 16, BlockFrames = 4096, LeadBlocks = 2 };

struct SoundOut {
    HWAVEOUT device;
    int channels;
    int next;          // the ring's next block
    int64_t dropped;   // blocks that found their slot still queued
    WAVEHDR headers[RingBlocks];
    // The device reads these after waveOutWrite has returned, so a queued slot must stay untouched
    // until it is done. The factor 2 leaves room for two channels at most.
    int16_t samples[RingBlocks][BlockFrames * 2];
};

static int queueBlock(SoundOut* out, const float* samples, int frames)
{
    WAVEHDR* header = &out->headers[out->next];
    // A slot not yet used has neither flag and passes. On a drop next stays put, so the following
    // block tries this same slot.
    if ((header->dwFlags & WHDR_PREPARED) && !(header->dwFlags & WHDR_DONE)) {
        out->dropped++; // the device is behind by the whole ring: drop rather than stall the picture
        return HOST_OK;
    }
    if (header->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(out->device, header, sizeof *header);
    if (frames > BlockFrames) frames = BlockFrames;
    int16_t* block = out->samples[out->next];
    for (int i = 0; i < frames * out->channels; i++) {
        float value = samples ? samples[i] : 0.0f;
        // Limited before scaling: 1.5 would give 49150, which int16_t cannot hold, and so becomes
        // 32767.
        value = value > 1.0f ? 1.0f : value < -1.0f ? -1.0f : value;
        block[i] = int16_t(value * 32767.0f);
    }
    // Clears the old flags as well, so it must come after the unprepare above, which needs the
    // header as it was.
    memset(header, 0, sizeof *header);
    header->lpData = reinterpret_cast<LPSTR>(block);
    header->dwBufferLength = DWORD(frames * out->channels * 2);
    if (waveOutPrepareHeader(out->device, header, sizeof *header) != MMSYSERR_NOERROR ||
        waveOutWrite(out->device, header, sizeof *header) != MMSYSERR_NOERROR) {
        hostError("the sound device refused a block of samples");
        return HOST_NO_DEVICE;
    }
    out->next = (out->next + 1) % RingBlocks;
    return HOST_OK;
}

SoundOut* soundOutOpen(int channels, int rate)
{
    // The braces zero the headers, and clear flags are what mark a slot as free.
    SoundOut* out = new (std::nothrow) SoundOut{};
    if (!out) return nullptr;
    out->channels = channels;
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = WORD(channels);
    format.nSamplesPerSec = DWORD(rate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = WORD(channels * 2);
    format.nAvgBytesPerSec = DWORD(rate) * format.nBlockAlign;
    UINT result = waveOutOpen(&out->device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        hostWarning("no sound device (wave output error %u): the picture plays alone", result);
        delete out;
        return nullptr;
    }
    // A little silence ahead, so the device never runs dry between two pictures.
    for (int i = 0; i < LeadBlocks; i++) queueBlock(out, nullptr, rate / FRAME_RATE);
    return out;
}

int soundOutWrite(void* soundOut, const float* samples, int frames)
{
    return queueBlock(static_cast<SoundOut*>(soundOut), samples, frames);
}

// Null is accepted, since livePlay closes whatever soundOutOpen gave it. The reset must come
// first: winmm refuses to unprepare a block still queued, or to close the device over one, and the
// samples are freed along with out.
void soundOutClose(SoundOut* out)
{
    if (!out) return;
    waveOutReset(out->device); // marks every queued block done
    for (WAVEHDR& header : out->headers) {
        if (header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(out->device, &header, sizeof header);
    }
    waveOutClose(out->device);
    if (out->dropped > 0) hostWarning("%lld blocks of sound were dropped: the device fell behind", (long long)out->dropped);
    delete out;
}
