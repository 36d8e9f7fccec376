#!/usr/bin/env python3
"""Records the null sink's monitor like parecord, and also tells when the recording's first frame
was heard, on the system's wall clock.

    timed_record.py <recording.wav>

Writes the recording as a 16-bit stereo WAVE file at 48 kHz and, once the recording ends (on SIGINT or
SIGTERM, or when the sound server goes away), the file <recording.wav>.start with one line: the time
in seconds since the epoch at which the sink played the first recorded frame. Two recordings made by
different sound servers, one after the other, can so be laid on one time line, to the millisecond:
an onset at t seconds into a recording was heard at start + t.

The null sink keeps its account of playing by the system's clock: when its clock has played all it
rendered, it wakes, renders the next block (as long as the latency its clients ask for, 5 ms with this
recorder) and hands it to the recording at once, its first frame due to play that moment and its last
one a block later; the sink's own latency report (pactl list sinks) runs from the block's length down to
nothing between renders. So a read's first frame has been played by the time the read arrives, and many
arrive very soon after: each read's arrival, counted back by the frames received before it, is a time no
earlier than that of the first frame, and the earliest of them is the time of the first frame, late only
by the shortest way from the sink's wake-up through the server and parec to this reader, a fraction of a
millisecond (on a quiet machine the median read comes 0.2 ms after the earliest), and independent of the
block's length. One exception: when a stream starts playing on the sink, the sink may render a part of a
block up to a few milliseconds ahead of its clock, once (no frame is repeated; the reads after it keep
their times). So the earliest is taken with the earliest 1% of the reads left out, which holds such
reads out of a recording of a second or more and moves the result by a few hundredths of a millisecond.
"""

import os
import signal
import struct
import subprocess
import sys
import time

RATE = 48000
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS


def wave_header(data_bytes):
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, 1, CHANNELS, RATE, RATE * FRAME_BYTES, FRAME_BYTES, 16)
            + b"data" + struct.pack("<I", data_bytes))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: timed_record.py <recording.wav>")
    path = sys.argv[1]
    # A short fragment, so that each block the sink renders arrives on its own, soon after its first frame
    # was played.
    recorder = subprocess.Popen(
        ["parec", "-d", "null.monitor", "--rate=%d" % RATE, "--channels=%d" % CHANNELS, "--format=s16le",
         "--latency-msec=5"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # Ending parec ends its output, and with it the loop below.
    def stop(signum, frame):
        recorder.terminate()

    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)

    received = 0
    # For each read, its arrival counted back by the frames before it.
    starts = []
    with open(path, "wb") as out:
        # The sizes in the header are filled in at the end; until then it says the data runs on.
        out.write(wave_header(0xFFFFFFFF - 36))
        pending = b""
        while True:
            block = os.read(recorder.stdout.fileno(), 65536)
            arrival = time.time()
            if not block:
                break
            pending += block
            whole = len(pending) - len(pending) % FRAME_BYTES
            if whole == 0:
                continue
            starts.append(arrival - received / RATE)
            out.write(pending[:whole])
            out.flush()
            pending = pending[whole:]
            received += whole // FRAME_BYTES
        out.seek(0)
        out.write(wave_header(received * FRAME_BYTES))
    recorder.wait()
    if received == 0:
        sys.exit("timed_record.py: nothing was recorded (parec ended with %d)" % recorder.returncode)
    starts.sort()
    with open(path + ".start", "w") as note:
        note.write("%.6f\n" % starts[len(starts) // 100])


if __name__ == "__main__":
    main()
