#!/usr/bin/env python3
"""Write TAKTOWIK's three click sounds as 16-bit PCM RIFF/WAVE files.

Usage (from the repository root):

    python3 assets/tools/make_clips.py [OUTPUT_FOLDER]

The folder defaults to assets/clips beside this tool.  Every random number
comes from generators with fixed seeds, so each run writes the same bytes.
Each file holds exactly the 44-byte header (a 16-byte "fmt " chunk followed
by the "data" chunk) and nothing after the samples, because the program
embeds the files whole and checks their sizes.

1.wav, sound A: a wooden knock, 48000 Hz stereo, 13187 frames (274.7 ms).
    Modal synthesis of a recorded knock.  A force pulse that sets in at
    23.0 ms, rises for 2 ms and then rests on the wood for about 5 ms excites
    a bank of damped partials: a strong body mode at 770 Hz with a quick
    initial drop and a long tail that dies away at about 0.32 dB per
    millisecond, a cluster between 1.36 and 1.57 kHz and another between 1.6
    and 2.3 kHz that are gone some 20 ms after the strike, a short low thump
    near 210 Hz, a few faint partials above 3 kHz and a broadband noise
    burst.  The partials start with random phases, as in a real hit, and the
    strike is then moved by a few samples so that the loudest sample of the
    left channel falls exactly on 25.0 ms.  Before the strike there is faint
    handling noise (about -60 dBFS) and a soft contact rustle that swells to
    about -33 dBFS by 22.8 ms; under everything lies a room noise floor of
    about -78 dBFS.  The right channel hears the same partials with its own
    strengths and phases plus partly its own noise, as a second microphone
    would, which puts the correlation of the channels near 0.88.  The left
    channel is scaled so that its peak is full scale (32767), the right one
    so that its peak is 0.7 dB lower.

2.wav, sound B: a beep, 44100 Hz mono, 4829 frames (109.5 ms).
    A plain 1714 Hz triangle wave made of straight ramps (a period is 25.72
    samples).  It is not band-limited: the harmonics above the Nyquist
    frequency fold back some 36 dB down, which keeps the slightly rough edge
    of a simple beeper.  It starts at zero on a rising edge and so needs no
    fade-in, peaks at 22950 (-3.1 dBFS, RMS -7.9 dBFS) and fades linearly to
    zero over the last 49 samples (1.1 ms) so that it does not click at the
    end.

3.wav, sound C: a buzz of 8-bit quality, 8000 Hz mono, 1040 frames (130 ms).
    A 365 Hz buzz with strong 4th and 5th harmonics and an extra 458 Hz
    component.  It swells from 15 ms, is loudest between 40 and 75 ms and is
    gone by 100 ms.  All its partials reach their negative extreme together
    at 54.9 ms; a tanh clipper then flattens the peaks, which makes the buzz
    loud for its peak level, and the hold bows gently towards 54.9 ms so
    that this sample stays the loudest (-29440, -0.9 dBFS).  The buzz rides
    on a negative DC offset: -7170 until 60 ms, then recovering towards
    -5170 with a 12 ms time constant, the way a cheap recorder's coupling
    capacitor recharges after a loud passage.  The first three samples are
    silent, so playback opens and closes with a step.  Every sample is
    rounded to a multiple of 256 (8-bit resolution) and then receives
    converter noise of at most +-2.
"""

import math
import os
import random
import struct
import sys

FULL_SCALE = 32768.0


def db_to_amp(db):
    """Converts a level in dBFS to a sample amplitude."""
    return FULL_SCALE * 10.0 ** (db / 20.0)


def to_int16(value):
    """Rounds to the nearest 16-bit sample, clamping at the rails."""
    return max(-32768, min(32767, int(round(value))))


def wave_bytes(channels, rate, samples):
    """Builds a complete RIFF/WAVE image from interleaved int16 samples.

    The header is always the bare 44 bytes: no extra chunks, no pad byte
    (the data length is always even for 16-bit samples)."""
    block_align = channels * 2
    data = struct.pack('<%dh' % len(samples), *samples)
    if len(samples) % channels:
        raise ValueError('samples do not fill whole frames')
    header = struct.pack('<4sI4s4sIHHIIHH4sI',
                         b'RIFF', 36 + len(data), b'WAVE',
                         b'fmt ', 16, 1, channels, rate, rate * block_align,
                         block_align, 16,
                         b'data', len(data))
    return header + data


# --------------------------------------------------------------------------
# Shared signal helpers
# --------------------------------------------------------------------------

def gaussian_noise(rng, count):
    return [rng.gauss(0.0, 1.0) for _ in range(count)]


def one_pole_lowpass(signal, rate, cutoff):
    """A gentle first-order low pass; recorded noise is rarely white."""
    k = 1.0 - math.exp(-2.0 * math.pi * cutoff / rate)
    out = []
    state = 0.0
    for x in signal:
        state += k * (x - state)
        out.append(state)
    return out


def one_pole_highpass(signal, rate, cutoff):
    low = one_pole_lowpass(signal, rate, cutoff)
    return [x - y for x, y in zip(signal, low)]


def rms(signal):
    return math.sqrt(sum(x * x for x in signal) / len(signal))


def scaled_to_rms(signal, target):
    """Scales a noise signal to an exact RMS so levels do not depend on the
    particular random draw."""
    current = rms(signal)
    return [x * target / current for x in signal]


# --------------------------------------------------------------------------
# Sound A: wooden knock
# --------------------------------------------------------------------------

KNOCK_RATE = 48000
KNOCK_FRAMES = 13187
KNOCK_ONSET = 0.0230          # the mallet touches the wood
KNOCK_PEAK = 0.0250           # the force is greatest: the loudest sample
KNOCK_RIGHT_PEAK_DB = -0.7

# Partials of the knock: frequency in Hz, relative amplitude, decay time
# constant in seconds (amplitude falls by 1/e after the contact ends),
# right-channel amplitude factor.  The 770 Hz body mode appears twice: once
# with the quick drop of the first milliseconds, once with the slow tail
# that carries the sound after the strike.
KNOCK_PARTIALS = [
    (212.0, 0.45, 0.0040, 0.85),
    (770.0, 0.40, 0.0031, 1.00),
    (770.0, 0.48, 0.0270, 1.10),
    (1040.0, 0.48, 0.0040, 1.20),
    (1372.0, 0.52, 0.0066, 0.80),
    (1458.0, 0.65, 0.0072, 1.15),
    (1561.0, 0.52, 0.0061, 0.90),
    (1648.0, 0.45, 0.0050, 1.20),
    (1795.0, 0.52, 0.0055, 0.85),
    (1962.0, 0.45, 0.0046, 1.10),
    (2130.0, 0.39, 0.0042, 0.90),
    (2285.0, 0.32, 0.0039, 1.05),
    (3120.0, 0.18, 0.0025, 1.00),
    (3650.0, 0.16, 0.0020, 1.00),
    (4410.0, 0.14, 0.0015, 0.90),
]
KNOCK_CONTACT = 0.0049        # the mallet rests on the wood this long after the peak
KNOCK_CONTACT_DECAY = 0.0173  # slow decay while it does
KNOCK_BURST = 0.92            # broadband noise burst of the impact itself
KNOCK_BURST_DECAY = 0.0034
KNOCK_ATTACK_SHAPE = 0.47     # exponent of the force rise: < 1 is a hard hit
KNOCK_HANDLING_DB = -60.0     # noise before the strike
KNOCK_RUSTLE_START = 0.0185   # the contact rustle starts to swell here
KNOCK_RUSTLE_DB = -31.5       # ... and reaches this level at 22.8 ms (about
                              # -33 dBFS RMS over the half millisecond before)
KNOCK_FLOOR_DB = -78.5        # room noise under the whole recording
KNOCK_SEED = 13
# Phases of the partials are drawn at random within these limits: a real
# knock is not a perfect impulse, so the partials do not all line up.
KNOCK_LEFT_SPREAD = 1.78      # radians either side of perfect alignment
KNOCK_PHASE_SPREAD = 0.60     # radians of extra difference on the right


def knock_envelope(t, decay):
    """Force envelope of the strike as one partial feels it: a quick rise
    from the first touch to the peak, a slow decay while the mallet is still
    in contact, then the partial's own free decay."""
    if t < KNOCK_ONSET:
        return 0.0
    if t < KNOCK_PEAK:
        return ((t - KNOCK_ONSET) / (KNOCK_PEAK - KNOCK_ONSET)) ** KNOCK_ATTACK_SHAPE
    held = min(t - KNOCK_PEAK, KNOCK_CONTACT)
    free = max(0.0, t - KNOCK_PEAK - KNOCK_CONTACT)
    slow = max(decay, KNOCK_CONTACT_DECAY)
    return math.exp(-held / slow - free / decay)


def knock_strike(rate, count, partials, burst, phases):
    """The strike itself: damped partials under a common force envelope,
    each with its own phase at the peak instant, plus the noise burst."""
    out = [0.0] * count
    start = int(math.ceil(KNOCK_ONSET * rate))
    for (freq, amp, decay, _), phase in zip(partials, phases):
        w = 2.0 * math.pi * freq
        for n in range(start, count):
            t = n / rate
            env = knock_envelope(t, decay)
            if t > KNOCK_PEAK and env < 1e-7:
                break
            out[n] += amp * env * math.cos(w * (t - KNOCK_PEAK) + phase)
    for n in range(start, count):
        out[n] += KNOCK_BURST * knock_envelope(n / rate, KNOCK_BURST_DECAY) * burst[n]
    return out


def knock_background(rng, rate, count):
    """Handling noise, contact rustle and room floor of one channel."""
    floor = scaled_to_rms(one_pole_lowpass(gaussian_noise(rng, count), rate, 6000.0),
                          db_to_amp(KNOCK_FLOOR_DB))
    handling = scaled_to_rms(one_pole_lowpass(gaussian_noise(rng, count), rate, 2500.0),
                             db_to_amp(KNOCK_HANDLING_DB))
    rustle = scaled_to_rms(
        one_pole_highpass(one_pole_lowpass(gaussian_noise(rng, count), rate, 4000.0),
                          rate, 600.0),
        1.0)
    # The rustle grows exponentially from the handling-noise level to its
    # final level at 22.8 ms and stops once the strike has taken over.
    rustle_top = 0.0228
    growth = math.log(db_to_amp(KNOCK_RUSTLE_DB) / db_to_amp(KNOCK_HANDLING_DB)) / (
        rustle_top - KNOCK_RUSTLE_START)
    out = []
    for n in range(count):
        t = n / rate
        x = floor[n]
        # The handling noise fades out under the strike.
        if t < KNOCK_ONSET:
            x += handling[n]
        elif t < KNOCK_ONSET + 0.005:
            x += handling[n] * 0.5 * (1.0 + math.cos(math.pi * (t - KNOCK_ONSET) / 0.005))
        if KNOCK_RUSTLE_START <= t < KNOCK_PEAK:
            level = db_to_amp(KNOCK_HANDLING_DB) * math.exp(growth * (t - KNOCK_RUSTLE_START))
            if t > KNOCK_ONSET:
                level *= 0.5 * (1.0 + math.cos(math.pi * (t - KNOCK_ONSET) / (KNOCK_PEAK - KNOCK_ONSET)))
            x += level * rustle[n]
        out.append(x)
    return out


def peak_index(signal):
    best = 0
    for n, x in enumerate(signal):
        if abs(x) > abs(signal[best]):
            best = n
    return best


def moved(signal, shift):
    """Delays a signal by shift samples (advances it when negative)."""
    if shift >= 0:
        return [0.0] * shift + signal[:len(signal) - shift]
    return signal[-shift:] + [0.0] * -shift


def make_knock():
    rate, count = KNOCK_RATE, KNOCK_FRAMES
    rng = random.Random(KNOCK_SEED)
    burst_common = one_pole_lowpass(gaussian_noise(rng, count), rate, 5000.0)
    burst_own = one_pole_lowpass(gaussian_noise(rng, count), rate, 5000.0)
    left_phases = [rng.uniform(-KNOCK_LEFT_SPREAD, KNOCK_LEFT_SPREAD) for _ in KNOCK_PARTIALS]
    right_phases = [p + rng.uniform(-KNOCK_PHASE_SPREAD, KNOCK_PHASE_SPREAD)
                    for p in left_phases]

    left = knock_strike(rate, count, KNOCK_PARTIALS, burst_common, left_phases)
    right_partials = [(f, a * g, d, g) for f, a, d, g in KNOCK_PARTIALS]
    right_burst = [0.6 * c + 0.8 * o for c, o in zip(burst_common, burst_own)]
    right = knock_strike(rate, count, right_partials, right_burst, right_phases)

    # The partials do not line up perfectly, so the loudest sample can land
    # a sample or two beside the nominal peak; moving both channels together
    # puts it exactly on 25.0 ms, where the beat grid expects the hit.
    shift = int(round(KNOCK_PEAK * rate)) - peak_index(left)
    if abs(shift) > int(0.001 * rate):
        raise RuntimeError('knock peak is %d samples away from its place' % -shift)
    left, right = (moved(strike, shift) for strike in (left, right))

    # Scale each channel so its loudest sample lands on its target level.
    peak_target = {0: 32767.0, 1: 32767.0 * 10.0 ** (KNOCK_RIGHT_PEAK_DB / 20.0)}
    channels = []
    for index, strike in enumerate((left, right)):
        gain = peak_target[index] / abs(strike[peak_index(strike)])
        background = knock_background(rng, rate, count)
        mixed = [gain * s + b for s, b in zip(strike, background)]
        # The background moves the peak by a few units; a final touch of
        # gain puts it back on the target exactly.
        mixed_peak = abs(mixed[peak_index(mixed)])
        channels.append([x * peak_target[index] / mixed_peak for x in mixed])

    samples = []
    for l, r in zip(*channels):
        samples.append(to_int16(l))
        samples.append(to_int16(r))
    return wave_bytes(2, rate, samples)


# --------------------------------------------------------------------------
# Sound B: triangle beep
# --------------------------------------------------------------------------

BEEP_RATE = 44100
BEEP_FRAMES = 4829
BEEP_FREQ = 1714.0
BEEP_PEAK = 22950.0
BEEP_FADE = 49                # samples of linear fade-out, about 1.1 ms


def triangle(phase):
    """A triangle wave of unit amplitude that starts at zero on a rising
    edge; phase counts cycles."""
    u = phase - math.floor(phase)
    if u < 0.25:
        return 4.0 * u
    if u < 0.75:
        return 2.0 - 4.0 * u
    return 4.0 * u - 4.0


def make_beep():
    rate, count = BEEP_RATE, BEEP_FRAMES
    samples = []
    fade_start = count - BEEP_FADE
    for i in range(count):
        env = 1.0 if i < fade_start else (count - 1 - i) / (BEEP_FADE - 1)
        samples.append(to_int16(BEEP_PEAK * env * triangle(BEEP_FREQ * i / rate)))
    return wave_bytes(1, rate, samples)


# --------------------------------------------------------------------------
# Sound C: 8-bit buzz
# --------------------------------------------------------------------------

BUZZ_RATE = 8000
BUZZ_FRAMES = 1040
BUZZ_FREQ = 365.0
BUZZ_PEAK_SAMPLE = 439        # 54.9 ms
BUZZ_PEAK_VALUE = -29440      # -115 steps of 256
# Partials: frequency in Hz, relative amplitude.
BUZZ_PARTIALS = [
    (BUZZ_FREQ * 1, 0.48),
    (458.0, 0.42),
    (BUZZ_FREQ * 2, 0.20),
    (BUZZ_FREQ * 3, 0.24),
    (BUZZ_FREQ * 4, 0.47),
    (BUZZ_FREQ * 5, 0.43),
    (BUZZ_FREQ * 6, 0.17),
    (BUZZ_FREQ * 7, 0.14),
    (BUZZ_FREQ * 8, 0.14),
]
BUZZ_SWELL = (0.015, 0.030)   # the buzz builds up between these times
BUZZ_FADE = (0.075, 0.100)    # ... and dies away between these
BUZZ_HOLD_SAG = 1.0           # how far the hold bows down away from its peak
BUZZ_SATURATION = 3.0         # drive into the soft clipper
BUZZ_SILENT_START = 3         # first samples before the converter settles
# The DC offset sits at OFFSET_START while the buzz swells and then, like a
# cheap recorder's coupling capacitor recharging, recovers by OFFSET_RISE
# with the time constant OFFSET_TIME from OFFSET_FROM on.
BUZZ_OFFSET_START = -7170.0
BUZZ_OFFSET_RISE = 2000.0
BUZZ_OFFSET_FROM = 0.060
BUZZ_OFFSET_TIME = 0.012


def buzz_envelope(t):
    """Swell, hold and fade of the buzz.  The hold bows gently towards its
    loudest moment at 54.9 ms, so that moment stays the loudest even after
    the clipper has flattened the peaks around it."""
    if t < BUZZ_SWELL[0] or t >= BUZZ_FADE[1]:
        return 0.0
    if t < BUZZ_SWELL[1]:
        u = (t - BUZZ_SWELL[0]) / (BUZZ_SWELL[1] - BUZZ_SWELL[0])
        base = math.sin(0.5 * math.pi * u) ** 2
    elif t < BUZZ_FADE[0]:
        base = 1.0
    else:
        u = (t - BUZZ_FADE[0]) / (BUZZ_FADE[1] - BUZZ_FADE[0])
        base = math.cos(0.5 * math.pi * u) ** 2
    u = (t - BUZZ_PEAK_SAMPLE / BUZZ_RATE) / (BUZZ_FADE[0] - BUZZ_SWELL[1])
    return base / (1.0 + BUZZ_HOLD_SAG * u * u)


def make_buzz():
    rate, count = BUZZ_RATE, BUZZ_FRAMES
    rng = random.Random(365)
    t_peak = BUZZ_PEAK_SAMPLE / rate
    # Every partial reaches its negative extreme at the peak instant, so the
    # loudest sample of the buzz falls exactly there.
    raw = []
    for n in range(count):
        t = n / rate
        x = -sum(a * math.cos(2.0 * math.pi * f * (t - t_peak)) for f, a in BUZZ_PARTIALS)
        raw.append(buzz_envelope(t) * x)
    # A soft saturation, as in the overdriven source, pulls the peaks in and
    # lets the buzz be loud without the aligned peak sticking out.
    norm = max(abs(x) for x in raw)
    shaped = [math.tanh(BUZZ_SATURATION * x / norm) for x in raw]
    # The saturation squeezes the sharp negative peaks harder than the broad
    # positive half waves and so leaves a DC shift under the buzz; take it
    # out in proportion to the envelope so the offset alone sets the mean.
    weights = [buzz_envelope(n / rate) for n in range(count)]
    dc = sum(shaped) / sum(weights)
    shaped = [x - dc * w for x, w in zip(shaped, weights)]

    offsets = []
    for n in range(count):
        recovery = max(0.0, n / rate - BUZZ_OFFSET_FROM)
        offsets.append(BUZZ_OFFSET_START + BUZZ_OFFSET_RISE *
                       (1.0 - math.exp(-recovery / BUZZ_OFFSET_TIME)))
    gain = (BUZZ_PEAK_VALUE - offsets[BUZZ_PEAK_SAMPLE]) / shaped[BUZZ_PEAK_SAMPLE]

    samples = []
    for n in range(count):
        value = 0.0 if n < BUZZ_SILENT_START else offsets[n] + gain * shaped[n]
        step = 256 * int(round(value / 256.0))
        step = max(-32768, min(32512, step))
        samples.append(to_int16(step + rng.randint(-2, 2)))
    # A change to the partials or the clipper could let a neighbouring
    # period win; refuse to write a buzz whose loudest sample moved.
    if peak_index(samples) != BUZZ_PEAK_SAMPLE:
        raise RuntimeError('buzz peak moved to sample %d' % peak_index(samples))
    return wave_bytes(1, rate, samples)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    folder = argv[1] if len(argv) > 1 else os.path.join(here, os.pardir, 'clips')
    os.makedirs(folder, exist_ok=True)
    for name, build in (('1.wav', make_knock), ('2.wav', make_beep), ('3.wav', make_buzz)):
        path = os.path.join(folder, name)
        with open(path, 'wb') as handle:
            handle.write(build())
        print('wrote %s' % os.path.normpath(path))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
