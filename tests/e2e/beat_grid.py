#!/usr/bin/env python3
"""Lays the beats found in a recording on a grid of one beat per period, prints how well they fit, and
checks them if asked; the end-to-end tests and bench/beats.sh judge beats with it alike.

    beat_grid.py [options] <onsets> [--name NAME <onsets> ...]

<onsets> holds the times in seconds of the beats, one a line, as the onsets tool prints them ("-" for
standard input). Given several files, each one named by the --name before it, the figures are printed
side by side, one column a file. Options (before the files):

    --period S        the time between beats, 1 s by default
    --rate R          the recording's frame rate, 48000 by default: the intervals are also told in frames
    --lost FILE       the recording's .lost file (pipe_record.py): intervals over a lost block are not
                      held to --frames, and are named
    --count-lost      the lost frames were a gap in the sound, not a shift of it (the program's frames keep
                      the graph's time line, as on PipeWire's own protocol): --interval counts them back in
    --phase           print only the time of beat 0 of the best-fitting grid, in seconds
    --min-beats N     fail unless at least N beats were found
    --interval S      fail unless every interval lies within S seconds of the period
    --grid S          fail unless every beat lies within S seconds of the best-fitting grid
    --frames N        fail unless every interval is the period's frame count, to N frames

Checks fail with a message on standard error and exit code 1.
"""

import argparse
import math
import statistics
import sys

# Lost blocks are found by the time their frames took, to about a block: an interval within this many
# frames of one is not held to the frame.
LOST_MARGIN = 4096


class Beats:
    def __init__(self, times, period, rate):
        self.t = times
        self.period = period
        self.rate = rate
        n = len(times)
        # The best-fitting grid: its phase is the mean of t_k - k period.
        self.phase = sum(t - k * period for k, t in enumerate(times)) / n if n else math.nan
        self.off = [t - k * period - self.phase for k, t in enumerate(times)]
        self.gaps = [b - a for a, b in zip(times, times[1:])]
        self.frames = [round(b * rate) - round(a * rate) for a, b in zip(times, times[1:])]

    def figures(self, lost):
        """(label, value) pairs, in the order they are printed."""
        n = len(self.t)
        rows = [("beats found (first beat included)", "%d" % n)]
        if n < 2:
            return rows
        ms = lambda s: "%.3f ms" % (1000 * s)
        rows.append(("grid deviation, peak to peak", ms(max(self.off) - min(self.off))))
        sd = statistics.pstdev(self.gaps)
        rows.append(("interval mean", "%.6f s" % statistics.fmean(self.gaps)))
        rows.append(("interval standard deviation", "%.4f ms" % (1000 * sd)))
        exact = self.period * self.rate
        rows.append(("intervals in frames, least to most", "%d to %d" % (min(self.frames), max(self.frames))))
        rows.append(("intervals of %d +-1 frames" % exact,
                     "%d of %d" % (sum(abs(f - exact) <= 1 for f in self.frames), len(self.frames))))
        if n > 2:
            # The first beat (START) against the grid of the beats that follow it.
            later = sum(t - k * self.period for k, t in enumerate(self.t) if k > 0) / (n - 1)
            rows.append(("first beat against the later grid", "%+.3f ms" % (1000 * (self.t[0] - later))))
        far = sorted(range(n), key=lambda k: -abs(self.off[k]))[:3]
        rows.append(("farthest from the grid", "; ".join("beat %d %+.3f ms" % (k, 1000 * self.off[k]) for k in far)))
        # Most beats share one delay and a few stray from it; the median, unlike the fitted grid, is not
        # pulled by them.
        median = statistics.median(self.off)
        rows.append(("beats more than 1 ms off the median", "%d of %d" % (sum(abs(o - median) > 0.001 for o in self.off), n)))
        if lost is not None:
            rows.append(("blocks lost by the recording", "%d (%d frames)" % (len(lost), sum(f for _, f in lost))))
        return rows

    def over_lost(self, k, lost):
        """The lost blocks of [(frame, frames)] within interval k (between beats k and k + 1)."""
        a, b = round(self.t[k] * self.rate), round(self.t[k + 1] * self.rate)
        return [(f, n) for f, n in lost if a - LOST_MARGIN <= f <= b + LOST_MARGIN]

    def check(self, args, lost):
        """Messages for every check that fails."""
        faults = []
        if args.min_beats is not None and len(self.t) < args.min_beats:
            faults.append("expected at least %d beats, found %d" % (args.min_beats, len(self.t)))
        for k, gap in enumerate(self.gaps):
            # The frames the recording lacks within the interval passed all the same (about: the .lost
            # file tells their number to within a few dozen frames).
            heard = gap + (sum(n for _, n in self.over_lost(k, lost or [])) / self.rate if args.count_lost else 0.0)
            if args.interval is not None and abs(heard - self.period) > args.interval:
                faults.append("beats %d and %d are %.6f s apart" % (k, k + 1, heard))
        for k, off in enumerate(self.off):
            if args.grid is not None and abs(off) > args.grid:
                faults.append("beat %d lies %+.3f ms off the grid" % (k, 1000 * off))
        if args.frames is not None:
            exact = round(self.period * self.rate)
            for k, frames in enumerate(self.frames):
                if abs(frames - exact) <= args.frames:
                    continue
                near = self.over_lost(k, lost or [])
                if near:
                    print("beats %d and %d are %d frames apart, over %s lost by the recording: not held to the frame"
                          % (k, k + 1, frames, ", ".join("%d frames at frame %d" % (n, f) for f, n in near)))
                else:
                    faults.append("beats %d and %d are %d frames apart, not %d" % (k, k + 1, frames, exact))
        return faults


def read_times(path):
    with (sys.stdin if path == "-" else open(path)) as lines:
        return [float(line) for line in lines if line.strip()]


def read_lost(path):
    with open(path) as lines:
        return [tuple(int(v) for v in line.split()) for line in lines if line.strip()]


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--period", type=float, default=1.0)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--lost")
    parser.add_argument("--count-lost", action="store_true")
    parser.add_argument("--phase", action="store_true")
    parser.add_argument("--min-beats", type=int)
    parser.add_argument("--interval", type=float)
    parser.add_argument("--grid", type=float)
    parser.add_argument("--frames", type=int)
    args, rest = parser.parse_known_args()
    files, name = [], None
    for word in rest:
        if word == "--name":
            name = ""
        elif name == "":
            name = word
        else:
            files.append((name or word, word))
            name = None
    if not files:
        parser.error("no onsets file")
    lost = read_lost(args.lost) if args.lost else None
    runs = [(label, Beats(read_times(path), args.period, args.rate)) for label, path in files]
    if args.phase:
        print("%.6f" % runs[0][1].phase)
        return 0
    tables = [dict(beats.figures(lost if len(runs) == 1 else None)) for _, beats in runs]
    labels = list(dict.fromkeys(label for table in tables for label in table))
    width = max(len(label) for label in labels) + 2
    if len(runs) > 1:
        column = max(24, max(len(v) for table in tables for v in table.values()) + 2)
        print(" " * width + "".join(label.ljust(column) for label, _ in runs).rstrip())
        for label in labels:
            print((label + ":").ljust(width) + "".join(t.get(label, "-").ljust(column) for t in tables).rstrip())
    else:
        for label in labels:
            print((label + ":").ljust(width) + tables[0][label])
    faults = [fault for _, beats in runs for fault in beats.check(args, lost)]
    for fault in faults:
        print("beat_grid.py: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
