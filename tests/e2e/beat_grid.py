#!/usr/bin/env python3
"""Lays the beats found in a recording on a grid of one beat per period, prints how well they fit, and
checks them if asked; the end-to-end tests and bench/beats.sh judge beats with it alike.

    beat_grid.py [options] <onsets> [--name NAME <onsets> ...]

<onsets> holds the times in seconds of the beats, one a line, as the onsets tool prints them ("-" for
standard input). Given several files, each one named by the --name before it, the figures are printed
side by side, one column a file. The beats are laid on the best-fitting grid, the first beat being beat
0, or with --at-phase on a grid given, each beat being the one of the grid it lies nearest. Options
(before the files):

    --period S        the time between beats, 1 s by default
    --rate R          the recording's frame rate, 48000 by default: the intervals are also told in frames
    --offset T        add T seconds to every time read (the recording's start on the wall clock)
    --at-phase T      the grid is the one whose beat 0 is at time T, not the best-fitting one
    --lost FILE       the recording's .lost file (pipe_record.py): intervals over a lost block are not
                      held to --frames, and are named
    --count-lost      the lost frames were a gap in the sound, not a shift of it (the program's frames keep
                      the graph's time line, as on PipeWire's own protocol): --interval counts them back in
    --count-lost      the lost frames were a gap in the sound, not a shift of it (the program's frames keep
                      the graph's time line, as on PipeWire's own protocol): --interval and --times count
                      them back in
    --either-lost T   the recording, begun at time T, lacks the frames of --lost, and whether they were a gap
                      in the sound or delayed the program's frames it cannot tell (the graph skipped cycles
                      of a stream that went through pipewire-pulse): --grid holds each beat either as heard
                      or with the frames lost before it counted back in
    --phase           print only the time of beat 0 of the best-fitting grid, in seconds
    --times           print only the times read (with --offset added), one a line
    --beat-after T    print only the time of the first beat of the grid (--at-phase) later than time T
    --aim S           say so when the beats spread wider than S seconds peak to peak (no failure)
    --min-beats N     fail unless at least N beats were found
    --interval S      fail unless every interval lies within S seconds of the period
    --grid S          fail unless every beat lies within S seconds of the grid
    --spread S        fail unless the beats' distances from the grid spread no wider than S seconds peak
                      to peak: every beat lies within S/2 of the grid placed midway between the extremes
    --frames N        fail unless every interval is the period's frame count, to N frames
    --since T         the beats were heard from time T on: fail if one was heard before it, or if the
                      first one heard is later than the second beat of the grid due after T
    --consecutive     fail unless the beats are one beat of the grid after the other, none left out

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
    def __init__(self, times, period, rate, phase=None):
        self.t = times
        self.period = period
        self.rate = rate
        n = len(times)
        if phase is None:
            # The best-fitting grid: its phase is the mean of t_k - k period.
            self.k = list(range(n))
            self.phase = sum(t - k * period for k, t in enumerate(times)) / n if n else math.nan
        else:
            self.k = [round((t - phase) / period) for t in times]
            self.phase = phase
        self.off = [t - k * period - self.phase for k, t in zip(self.k, times)]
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
        rows.append(("grid deviation, standard deviation", "%.4f ms" % (1000 * statistics.pstdev(self.off))))
        sd = statistics.pstdev(self.gaps)
        rows.append(("interval mean", "%.6f s" % statistics.fmean(self.gaps)))
        rows.append(("interval standard deviation", "%.4f ms" % (1000 * sd)))
        exact = self.period * self.rate
        rows.append(("intervals in frames, least to most", "%d to %d" % (min(self.frames), max(self.frames))))
        rows.append(("intervals of %d +-1 frames" % exact,
                     "%d of %d" % (sum(abs(f - exact) <= 1 for f in self.frames), len(self.frames))))
        if n > 2:
            # The first beat (START) against the grid of the beats that follow it.
            later = sum(t - k * self.period for k, t in zip(self.k[1:], self.t[1:])) / (n - 1)
            rows.append(("first beat against the later grid",
                         "%+.3f ms" % (1000 * (self.t[0] - self.k[0] * self.period - later))))
        far = sorted(range(n), key=lambda i: -abs(self.off[i]))[:3]
        rows.append(("farthest from the grid",
                     "; ".join("beat %d %+.3f ms" % (self.k[i], 1000 * self.off[i]) for i in far)))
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

    def since(self, moment):
        """Lines that tell where each beat heard after `moment` lies, and how soon the first came."""
        lines = ["heard %.3f s after the moment given: beat %d, %+.2f ms off the grid" % (t - moment, k, 1000 * off)
                 for t, k, off in zip(self.t, self.k, self.off)]
        if self.t:
            due = math.floor((moment - self.phase) / self.period) + 1
            which = {due: "the first beat due", due + 1: "the second beat due"}.get(self.k[0], "beat %d" % self.k[0])
            lines.append("the first beat heard came %.3f s after the moment given: %s" % (self.t[0] - moment, which))
        return lines

    def check(self, args, lost):
        """Messages for every check that fails."""
        faults = []
        if args.min_beats is not None and len(self.t) < args.min_beats:
            faults.append("expected at least %d beats, found %d" % (args.min_beats, len(self.t)))
        for k, gap in enumerate(self.gaps):
            # With --count-lost the frames the recording lacks within the interval passed all the same
            # (about: the .lost file tells their number to within a few dozen frames).
            heard = gap + (sum(n for _, n in self.over_lost(k, lost or [])) / self.rate if args.count_lost else 0.0)
            if args.interval is not None and abs(heard - self.period) > args.interval:
                faults.append("beats %d and %d are %.6f s apart" % (self.k[k], self.k[k + 1], heard))
        for k, t, off in zip(self.k, self.t, self.off):
            lacked = 0.0
            if args.either_lost is not None:
                lacked = sum(n for f, n in lost or [] if f < (t - args.either_lost) * self.rate) / self.rate
            if args.grid is not None and abs(off) > args.grid and abs(off + lacked) > args.grid:
                counted = " (%+.3f ms with the frames lost before it)" % (1000 * (off + lacked)) if lacked else ""
                faults.append("beat %d lies %+.3f ms off the grid%s" % (k, 1000 * off, counted))
        if args.spread is not None and self.off and max(self.off) - min(self.off) > args.spread:
            faults.append("the beats spread %.3f ms peak to peak about the grid, more than %.3f ms"
                          % (1000 * (max(self.off) - min(self.off)), 1000 * args.spread))
        if args.since is not None and self.t:
            if self.t[0] < args.since:
                faults.append("a beat was heard %.3f s before the time given" % (args.since - self.t[0]))
            due = math.floor((args.since - self.phase) / self.period) + 1
            if self.k[0] > due + 1:
                faults.append("the first beat heard was beat %d; beats %d and %d were not" % (self.k[0], due, due + 1))
        if args.consecutive:
            for a, b in zip(self.k, self.k[1:]):
                if b != a + 1:
                    faults.append("after beat %d, beat %d was heard next" % (a, b))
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


def read_times(path, offset=0.0):
    with (sys.stdin if path == "-" else open(path)) as lines:
        return [offset + float(line) for line in lines if line.strip()]


def read_lost(path):
    with open(path) as lines:
        return [tuple(int(v) for v in line.split()) for line in lines if line.strip()]


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--period", type=float, default=1.0)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--offset", type=float, default=0.0)
    parser.add_argument("--at-phase", type=float)
    parser.add_argument("--lost")
    parser.add_argument("--count-lost", action="store_true")
    parser.add_argument("--either-lost", type=float)
    parser.add_argument("--phase", action="store_true")
    parser.add_argument("--times", action="store_true")
    parser.add_argument("--beat-after", type=float)
    parser.add_argument("--aim", type=float)
    parser.add_argument("--min-beats", type=int)
    parser.add_argument("--interval", type=float)
    parser.add_argument("--grid", type=float)
    parser.add_argument("--spread", type=float)
    parser.add_argument("--frames", type=int)
    parser.add_argument("--since", type=float)
    parser.add_argument("--consecutive", action="store_true")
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
    if args.beat_after is not None:
        if args.at_phase is None:
            parser.error("--beat-after needs the grid: --at-phase")
        beat = math.floor((args.beat_after - args.at_phase) / args.period) + 1
        print("%.6f" % (args.at_phase + beat * args.period))
        return 0
    if not files:
        parser.error("no onsets file")
    lost = read_lost(args.lost) if args.lost else None
    runs = [(label, Beats(read_times(path, args.offset), args.period, args.rate, args.at_phase))
            for label, path in files]
    if args.phase:
        print("%.6f" % runs[0][1].phase)
        return 0
    if args.times:
        times = runs[0][1].t
        if args.count_lost and lost:
            # Each beat came as much later as the recording lacks before it.
            times = [t + sum(n for f, n in lost if f < (t - args.offset) * args.rate) / args.rate for t in times]
        print("".join("%.6f\n" % t for t in times), end="")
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
    for _, beats in runs:
        if args.since is not None:
            for line in beats.since(args.since):
                print("  " + line)
        if args.aim is not None and beats.off and max(beats.off) - min(beats.off) > args.aim:
            print("the aim of %.3f ms peak to peak was missed this time" % (1000 * args.aim))
    faults = [fault for _, beats in runs for fault in beats.check(args, lost)]
    for fault in faults:
        print("beat_grid.py: " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
