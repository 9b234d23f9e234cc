#!/usr/bin/env bash
# Writes the decode target's seeds with the ffmpeg CLI: a fraction of a second of tone in every
# container and codec the player opens (WAV in several sample formats, FLAC, Ogg Vorbis, Opus, MP3).
set -euo pipefail
dir=${1:?usage: make_audio_seeds.sh DIR}
mkdir -p "$dir"
command -v ffmpeg >/dev/null || { echo "make_audio_seeds: ffmpeg not found; run scripts/setup.sh" >&2; exit 1; }
tone() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=$1:sample_rate=$2:duration=$3" "${@:4}"; }
tone 440 44100 0.1 -c:a pcm_s16le "$dir/s16_mono.wav"
tone 440 22050 0.1 -ac 2 -c:a pcm_u8 "$dir/u8_stereo.wav"
tone 440 48000 0.05 -ac 2 -c:a pcm_f32le "$dir/f32_stereo.wav"
tone 440 8000 0.1 -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a pcm_s24le "$dir/s24_six.wav"
tone 440 44100 0.1 -c:a flac "$dir/mono.flac"
tone 440 44100 0.1 -ac 2 -c:a libvorbis -q:a 0 "$dir/stereo.ogg"
tone 440 48000 0.1 -c:a libopus -b:a 16k "$dir/mono.opus"
tone 440 44100 0.1 -c:a libmp3lame -b:a 32k "$dir/mono.mp3"
tone 440 22050 0.1 -ac 2 -c:a mp2 "$dir/stereo.mp2"
echo "make_audio_seeds: $(ls "$dir" | wc -l) songs in $dir"
