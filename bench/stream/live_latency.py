#!/usr/bin/env python3
"""Live latency: from a click played into a sound server's sink to the sphere's answer in the
frames an RTMP server hands back.

Starts its own PulseAudio (a private runtime folder, one null sink as the default output) and
nginx with its RTMP module on 127.0.0.1, runs `vorthane render --capture -o rtmp://...` (what
the sink plays, streamed live), and reads the stream back with ffmpeg as small gray frames,
each stamped as it arrives. It plays silence into the sink at the wall clock's pace, then
a burst (0.1 s, loud, low and high tones), CLICKS times, each into a render of its own (once
the sphere has heard a click it keeps moving); a click's latency is the time from the sink
playing it (its first loud samples arriving in a recording of the sink's monitor) to the
first frame received whose change from the frame before is well above what the second
before the click showed.

    bench/stream/live_latency.py [BUILD_DIR]      CLICKS=8, VORTHANE_ARGS="--size 720p", VIA=pipe

Prints each click's latency, their median and the settings. Not a test: a figure, on this
machine, to set beside the 1.5 s a live stream may lag.
"""
import math
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build"))
VORTHANE = os.path.join(BUILD, "bin", "vorthane")
CLICKS = int(os.environ.get("CLICKS", "8"))
VORTHANE_ARGS = os.environ.get("VORTHANE_ARGS", "").split()
# VIA=pipe: the render's standard output (NUT) read directly, no server between: the server's
# share of the latency is the difference.
VIA_PIPE = os.environ.get("VIA") == "pipe"
RATE, CHANNELS = 44100, 2
BLOCK = RATE // 100                # 10 ms of sound a write
WIDTH, HEIGHT = 80, 60             # the received frames, scaled down and gray

processes = []


def start(command, env, log, stdout=None, stderr=None, stdin=subprocess.DEVNULL):
    """A process of the bench's, its output into `log` unless given; ended at the bench's end."""
    if stdout is None:
        stdout = open(log, "wb")
        stderr = subprocess.STDOUT
    process = subprocess.Popen(command, env=env, stdout=stdout, stderr=stderr, stdin=stdin)
    processes.append(process)
    return process


def wait_for(ready, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ready():
            return
        time.sleep(0.05)
    sys.exit("live_latency: " + what + " did not start")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def sound_server(scratch):
    runtime = os.path.join(scratch, "run")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, HOME=scratch, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=scratch + "/config",
               XDG_STATE_HOME=scratch + "/state", PULSE_RUNTIME_PATH=runtime + "/pulse",
               PULSE_SERVER="unix:" + runtime + "/pulse/native", SDL_VIDEODRIVER="dummy")
    start(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
           "--load=module-native-protocol-unix"], env, scratch + "/pulseaudio.log")
    wait_for(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0, 20, "PulseAudio")
    subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=speakers"], env=env, check=True, capture_output=True)
    subprocess.run(["pactl", "set-default-sink", "speakers"], env=env, check=True)
    return env


def rtmp_server(scratch):
    port = free_port()
    os.mkdir(scratch + "/logs")
    with open(scratch + "/nginx.conf", "w") as conf:
        conf.write("load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\ndaemon off;\nmaster_process off;\n"
                   "worker_processes 1;\nerror_log %s/logs/error.log;\npid %s/logs/nginx.pid;\n"
                   "events { worker_connections 64; }\n"
                   "rtmp { server { listen 127.0.0.1:%d; application live { live on; record off; } } }\n"
                   % (scratch, scratch, port))
    start(["nginx", "-p", scratch, "-c", "nginx.conf"], None, scratch + "/nginx.log")
    wait_for(lambda: listening(port), 10, "nginx")
    return "rtmp://127.0.0.1:%d/live/bench" % port


class Monitor:
    """A recording of the sink's monitor (parec, 10 ms buffers): when each loud block arrived,
    which is when the sink played it."""

    def __init__(self, env):
        self.loud = []
        self.process = start(["parec", "--device=speakers.monitor", "--format=s16le", "--rate=%d" % RATE,
                              "--channels=%d" % CHANNELS, "--latency-msec=10"], env, None, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        size = BLOCK * CHANNELS * 2
        while True:
            block = self.process.stdout.read(size)
            if len(block) < size:
                return
            if max(abs(int.from_bytes(block[i:i + 2], "little", signed=True)) for i in range(0, size, 2)) > 3000:
                self.loud.append(time.monotonic())


class Receiver:
    """ffmpeg reading the stream back with as little buffering as it has; each frame's
    arrival time and its change from the frame before (mean absolute difference, 0..255)."""

    def __init__(self, url, scratch, stdin=subprocess.DEVNULL):
        self.frames = []
        self.process = start(["ffmpeg", "-v", "error", "-fflags", "nobuffer", "-flags", "low_delay",
                              "-probesize", "32768", "-analyzeduration", "0", "-threads", "1", "-i", url, "-an",
                              "-vf", "scale=%d:%d,format=gray" % (WIDTH, HEIGHT), "-fps_mode", "passthrough", "-flush_packets", "1", "-f", "rawvideo", "pipe:1"],
                             None, None, stdout=subprocess.PIPE, stderr=open(scratch + "/receiver.log", "wb"), stdin=stdin)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        size = WIDTH * HEIGHT
        previous = None
        stream = self.process.stdout
        while True:
            frame = stream.read(size)
            if len(frame) < size:
                return
            now = time.monotonic()
            change = 0.0 if previous is None else sum(abs(a - b) for a, b in zip(frame, previous)) / size
            self.frames.append((now, change))
            previous = frame


def tone_block(start_sample, loud):
    samples = bytearray()
    for i in range(BLOCK):
        t = (start_sample + i) / RATE
        value = 0.45 * math.sin(2 * math.pi * 90 * t) + 0.45 * math.sin(2 * math.pi * 2500 * t) if loud else 0.0
        sample = int(value * 32767)
        samples += sample.to_bytes(2, "little", signed=True) * CHANNELS
    return bytes(samples)


def main():
    for program in ("pulseaudio", "pactl", "pacat", "nginx", "ffmpeg"):
        if not shutil.which(program):
            sys.exit("live_latency: %s is not installed" % program)
    if not os.access(VORTHANE, os.X_OK):
        sys.exit("live_latency: no %s (build first)" % VORTHANE)
    scratch = tempfile.mkdtemp(prefix="live-latency-")
    try:
        env = sound_server(scratch)
        url = rtmp_server(scratch)
        monitor = Monitor(env)
        player = start(["pacat", "--playback", "--device=speakers", "--format=s16le", "--rate=%d" % RATE,
                        "--channels=%d" % CHANNELS, "--latency-msec=10"], env, scratch + "/pacat.log", stdin=subprocess.PIPE)
        silence, loud_blocks = tone_block(0, False), [tone_block(i * BLOCK, True) for i in range(10)]
        written = 0
        began = time.monotonic()

        def play(seconds, loud=False):
            # At the wall clock's pace, and never catching up on time spent elsewhere: a backlog in
            # the sink would delay the click by it.
            nonlocal written, began
            for i in range(int(seconds * 100)):
                due = began + written / RATE
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                elif delay < -0.005:
                    began -= delay
                player.stdin.write(loud_blocks[i % 10] if loud else silence)
                player.stdin.flush()
                written += BLOCK

        latencies, queued = [], []
        for round_ in range(CLICKS):
            # A fresh render each round: once the sphere has heard a click it keeps moving, and a
            # second click would not be told from the first's motion.
            stream = url + str(round_)
            if VIA_PIPE:
                render = start([VORTHANE, "render", "--capture", "-o", "-", "--format", "nut"] + VORTHANE_ARGS, env, None,
                               stdout=subprocess.PIPE, stderr=open(scratch + "/render.log", "wb"))
                receiver = Receiver("pipe:0", scratch, stdin=render.stdout)
            else:
                render = start([VORTHANE, "render", "--capture", "-o", stream] + VORTHANE_ARGS, env, scratch + "/render%d.log" % round_)
                play(1.0)
                receiver = Receiver(stream, scratch)
            while not receiver.frames:
                if render.poll() is not None:
                    sys.exit("live_latency: the render ended: " + open(scratch + "/render.log").read())
                play(0.1)
            play(3.0)
            click = time.monotonic()
            play(0.1, loud=True)
            play(2.4)
            # The click counts from when the sink plays it: its arrival at the sink's monitor (the
            # player's own buffer before the sink is not the visualizer's).
            played = next((at for at in monitor.loud if at >= click), None)
            before = [change for at, change in receiver.frames if click - 1.0 <= at < click]
            threshold = max(before) * 1.5 + 1.0
            answer = next((at for at, change in receiver.frames if at >= click and change > threshold), None)
            latencies.append(None if answer is None or played is None else answer - played)
            queued.append(None if played is None else played - click)
            if os.environ.get("TRACE"):
                for at, change in receiver.frames:
                    if -0.5 < at - click < 1.5:
                        print("%.3f %.2f" % (at - click, change))
            render.send_signal(signal.SIGINT)
            render.wait(10)
            receiver.process.kill()   # a viewer of a stream that has ended waits for it to start again
            receiver.process.wait()
        for i, latency in enumerate(latencies):
            print("click %d: %s (it reached the sink %s after it was handed to the player)" %
                  (i + 1, "no answer seen" if latency is None else "%.3f s" % latency,
                   "?" if queued[i] is None else "%.3f s" % queued[i]))
        seen = [latency for latency in latencies if latency is not None]
        cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "?")
        print("median %.3f s over %d of %d clicks (target at most 1.5 s)" % (statistics.median(seen), len(seen), len(latencies))
              if seen else "no click was answered")
        print("settings: vorthane render --capture -o %s %s (live: x264 zerolatency, a constant rate, a 1 s "
              "buffer, a keyframe every 2 s unless set); receiver ffmpeg -fflags nobuffer -flags low_delay -threads 1 -fps_mode passthrough -flush_packets 1 (each picture decoded and handed on as it comes); "
              "sink pacat --latency-msec=10; CPU %s, %d cores" % ("- --format nut" if VIA_PIPE else "rtmp://... (nginx)",
                                                                   " ".join(VORTHANE_ARGS), cpu, os.cpu_count()))
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
