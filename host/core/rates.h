// The rates every part of the player counts in: the song's sound is resampled to the working
// rate, and the module draws a fixed number of pictures a second of the song's time.
#pragma once

#define WORK_RATE 44100              // every song is resampled to this rate
#define FRAME_RATE 60                // pictures per second of the song's time
#define WORK_CHANNELS_MAX 2          // the module's channelCount: mono or stereo
