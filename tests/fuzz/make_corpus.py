#!/usr/bin/env python3
"""Writes the seed corpus of the WAVE image fuzzer into tests/fuzz/corpus/.

The seeds are the program's two small clips, the large one cut short, and a handful of small images
made here that each reach a different part of the reader: 8-bit and stereo samples, the extensible
format, chunks the reader skips, an odd chunk with its pad byte, a data chunk that claims more than the
file holds, and rates at the edges of what the player accepts. The fuzzer starts from these and mutates
them, so each one is kept short: the search is faster on small inputs.

Run it again after changing it, and commit what it writes: python3 tests/fuzz/make_corpus.py
"""

import math
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
CLIPS = HERE.parent.parent / "assets" / "clips"
CORPUS = HERE / "corpus"

PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")


def chunk(tag, body, declared=None, pad=True):
    """A chunk with its header; `declared` overrides the length in the header."""
    size = len(body) if declared is None else declared
    out = tag + struct.pack("<I", size) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def fmt_body(channels, rate, bits, tag=1):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


def extensible_body(channels, rate, bits, valid_bits=None):
    mask = 0x4 if channels == 1 else 0x3
    return (fmt_body(channels, rate, bits, 0xFFFE)
            + struct.pack("<HHI", 22, valid_bits or bits, mask) + PCM_GUID)


def riff(chunks, declared=None):
    size = 4 + len(chunks) if declared is None else declared
    return b"RIFF" + struct.pack("<I", size) + b"WAVE" + chunks


def tone16(frames, rate, channels=1, hz=440.0):
    """A short sine tone as 16-bit samples, the right channel a little quieter than the left."""
    out = bytearray()
    for i in range(frames):
        value = math.sin(2 * math.pi * hz * i / rate)
        for c in range(channels):
            out += struct.pack("<h", round(value * (30000 - 8000 * c)))
    return bytes(out)


def tone8(frames, rate, channels=1, hz=440.0):
    out = bytearray()
    for i in range(frames):
        value = math.sin(2 * math.pi * hz * i / rate)
        for c in range(channels):
            out.append(128 + round(value * (120 - 40 * c)))
    return bytes(out)


def seeds():
    clip_a = (CLIPS / "1.wav").read_bytes()
    yield "clip_b.wav", (CLIPS / "2.wav").read_bytes()
    yield "clip_c.wav", (CLIPS / "3.wav").read_bytes()
    # The large clip cut short: its data chunk now claims more than the file holds.
    yield "clip_a_truncated.wav", clip_a[:1500]

    yield "mono8_22050.wav", riff(chunk(b"fmt ", fmt_body(1, 22050, 8)) + chunk(b"data", tone8(100, 22050)))
    yield "stereo8_11025.wav", riff(chunk(b"fmt ", fmt_body(2, 11025, 8)) + chunk(b"data", tone8(60, 11025, 2)))
    yield "stereo16_48000.wav", riff(chunk(b"fmt ", fmt_body(2, 48000, 16)) + chunk(b"data", tone16(64, 48000, 2)))
    yield "extensible_44100.wav", riff(chunk(b"fmt ", extensible_body(2, 44100, 16, 12))
                                       + chunk(b"data", tone16(50, 44100, 2)))
    yield "extensible8_mono.wav", riff(chunk(b"fmt ", extensible_body(1, 16000, 8))
                                       + chunk(b"data", tone8(80, 16000)))
    yield "list_before_data.wav", riff(chunk(b"LIST", b"INFOISFT\x07\0\0\0taktow\0\0")
                                       + chunk(b"fmt ", fmt_body(1, 8000, 16))
                                       + chunk(b"fact", struct.pack("<I", 40))
                                       + chunk(b"data", tone16(40, 8000)))
    yield "odd_chunk_padded.wav", riff(chunk(b"junk", b"abc") + chunk(b"fmt ", fmt_body(1, 8000, 8))
                                       + chunk(b"data", tone8(41, 8000)))
    yield "odd_data_unpadded.wav", riff(chunk(b"fmt ", fmt_body(1, 12000, 8))
                                        + chunk(b"data", tone8(33, 12000), pad=False))
    yield "data_before_fmt.wav", riff(chunk(b"data", tone16(30, 32000)) + chunk(b"fmt ", fmt_body(1, 32000, 16)))
    yield "data_longer_than_file.wav", riff(chunk(b"fmt ", fmt_body(1, 8000, 16))
                                            + chunk(b"data", tone16(20, 8000), declared=4000))
    yield "lowest_rate.wav", riff(chunk(b"fmt ", fmt_body(1, 1000, 16)) + chunk(b"data", tone16(24, 1000, hz=100)))
    yield "highest_rate.wav", riff(chunk(b"fmt ", fmt_body(2, 384000, 16)) + chunk(b"data", tone16(200, 384000, 2)))
    yield "odd_rate.wav", riff(chunk(b"fmt ", fmt_body(1, 44099, 16)) + chunk(b"data", tone16(60, 44099)))
    yield "zero_channels.wav", riff(chunk(b"fmt ", struct.pack("<HHIIHH", 1, 0, 8000, 16000, 2, 16))
                                    + chunk(b"data", tone16(8, 8000)))


def main():
    CORPUS.mkdir(exist_ok=True)
    names = set()
    for name, image in seeds():
        (CORPUS / name).write_bytes(image)
        names.add(name)
    # Files that this script does not make are left alone: inputs that once made the fuzzer fail are
    # kept next to the seeds, so that every run tries them again.
    total = sum((CORPUS / name).stat().st_size for name in names)
    print(f"{len(names)} seeds, {total} bytes in {CORPUS}")


if __name__ == "__main__":
    main()
