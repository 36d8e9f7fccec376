#!/usr/bin/env python3
"""Records what a PipeWire pipe-tunnel sink plays, exactly, and tells when its first frame was played.

    pipe_record.py <fifo> <recording.wav>

The sink writes every block it plays, 16-bit stereo at 48 kHz, into the FIFO when the graph's clock
runs that block. This reader takes the blocks from there into a WAVE file the way timed_record.py
does for a PulseAudio monitor, until SIGINT or SIGTERM, or until the sound server goes away, and then
writes <recording.wav>.start (the time in seconds since the epoch at which the first recorded frame
was played: the earliest block arrival counted back by the frames before it) and <recording.wav>.lost.

Nothing is lost between the sink and this reader while the reader keeps up: it should run at real-time
priority (chrt -f), and it makes the pipe's buffer as large as the system allows, seconds of sound. But
on a loaded machine the graph itself may skip a cycle now and then, and those frames never reach the
FIFO. The sink's clock runs with the system's, so a skipped block shows as a lasting step in each block's
arrival time less the time its frames account for; a late reader shows only as a passing one. The
.lost file has one line per step longer than half the smallest block: the frame of the recording
after which frames are missing, and about how many.
"""

import fcntl
import os
import select
import signal
import struct
import sys
import time

RATE = 48000
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS
# Half the shortest block the graph runs (256 frames), as a time: the smallest step counted as lost.
LOST_STEP = 128 / RATE
F_SETPIPE_SZ = 1031


def wave_header(data_bytes):
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, 1, CHANNELS, RATE, RATE * FRAME_BYTES, FRAME_BYTES, 16)
            + b"data" + struct.pack("<I", data_bytes))


def widen_pipe(fd):
    try:
        with open("/proc/sys/fs/pipe-max-size") as limit:
            size = int(limit.read())
        fcntl.fcntl(fd, F_SETPIPE_SZ, size)
    except OSError:
        pass  # The default buffer only asks more of the reader.


def lost_blocks(blocks):
    """Yields (frame, frames) for each lasting step in the arrivals of the blocks [(frames before, time)]."""
    lateness = [arrival - frames / RATE for frames, arrival in blocks]
    # The least lateness of each block and all that follow: a late reader raises single blocks, a lost
    # block every later one.
    floor = lateness[:]
    for i in range(len(floor) - 2, -1, -1):
        floor[i] = min(floor[i], floor[i + 1])
    for i in range(1, len(floor)):
        step = floor[i] - floor[i - 1]
        if step > LOST_STEP:
            yield blocks[i][0], round(step * RATE)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pipe_record.py <fifo> <recording.wav>")
    fifo, path = sys.argv[1:]
    stopping = []
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))

    # The sink keeps the FIFO open and writes into it whether or not anyone reads, so what is there
    # already is old: it is read away before the recording begins.
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    widen_pipe(fd)
    try:
        while os.read(fd, 1 << 20):
            pass
    except BlockingIOError:
        pass

    blocks = []
    received = 0
    start = float("inf")
    with open(path, "wb") as out:
        # The sizes in the header are filled in at the end; until then it says the data runs on.
        out.write(wave_header(0xFFFFFFFF - 36))
        pending = b""
        while not stopping:
            if not select.select([fd], [], [], 0.1)[0]:
                continue
            try:
                block = os.read(fd, 1 << 20)
            except BlockingIOError:
                continue
            arrival, wall = time.monotonic(), time.time()
            if not block:
                break  # The sound server has gone.
            # The block's first frame is played as the block arrives.
            blocks.append((received, arrival))
            start = min(start, wall - received / RATE)
            pending += block
            whole = len(pending) - len(pending) % FRAME_BYTES
            out.write(pending[:whole])
            out.flush()
            pending = pending[whole:]
            received += whole // FRAME_BYTES
        out.seek(0)
        out.write(wave_header(received * FRAME_BYTES))
    os.close(fd)
    if received == 0:
        sys.exit("pipe_record.py: nothing was recorded")
    with open(path + ".start", "w") as note:
        note.write("%.6f\n" % start)
    with open(path + ".lost", "w") as note:
        for frame, frames in lost_blocks(blocks):
            note.write("%d %d\n" % (frame, frames))


if __name__ == "__main__":
    main()
