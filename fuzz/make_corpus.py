#!/usr/bin/env python3
"""Writes the seed corpora under corpus/ that are built here from bytes:
JSON texts, state texts, WAV, AIFF and MIDI files, the decode and probe
seeds (the WAV and AIFF seeds plus the decoder test fixtures of audio-io),
a session with a loop of folders, and the dictionaries dict/<target>.dict
(the keys and strings of the session and record seeds).

Kept as they are: the other session and clip-group/recording seeds,
documents written by the model's own writers, the FLAC seed of many
frames, and the reproducers of
mended faults (wav_*, aiff_*, id3_*, mp3_*, named after the fault). Run
again after a change; files it does not make are left alone."""

import collections
import copy
import json
import math
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
FIXTURES = os.path.join(HERE, "..", "audio-io", "tests", "fixtures", "decoder")


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- JSON

JSON = {
    "object.json": '{"b": [1, -2, 3.5, -0, 1e-7, 1.5e300, 18446744073709551615, -9223372036854775808],'
                   ' "a": {"x": null, "y": true, "z": false}, "a": "last wins"}',
    "strings.json": '["plain", "esc \\" \\\\ \\/ \\b \\f \\n \\r \\t", "\\u00e9\\ud83c\\udfb5", "\u00fcber",'
                    ' "lone \\ud800", "bad \udcff byte", ""]',
    "numbers.json": "[0, 0.0, 12345678901234567890123, 1E+2, -1e-400, 2.2250738585072014e-308, 123.456e-3]",
    "empty.json": "  {\n}\t",
    "nested.json": "[" * 127 + "]" * 127,
    "too_deep.json": "{\"a\":" * 129 + "1" + "}" * 129,
    "trailing_comma.json": '{"a": [1, 2,], }',
    "unterminated.json": '{"a": "b',
}

STATE_TEXT = {
    "padded.txt": "AAEC/w==",
    "unpadded.txt": "SGVsbG8",
    "spaced.txt": " QU\nJD\tRA== ",
    "bad_pad.txt": "QQ=A",
    "empty.txt": "",
}

# ---------------------------------------------------------------- WAV

def chunk_le(cid, body):
    out = cid + struct.pack("<I", len(body)) + body
    return out + (b"\0" if len(body) & 1 else b"")


def riff(chunks, form=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return form + struct.pack("<I", len(body)) + body


def fmt_chunk(tag, channels, rate, bits, extensible=False):
    block = channels * ((bits + 7) // 8)
    body = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate, rate * block, block, bits)
    if extensible:
        guid = struct.pack("<H", tag) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        body += struct.pack("<HHI", 22, bits, 3 if channels == 2 else 4) + guid
    return chunk_le(b"fmt ", body)


def tone(frames, channels, conv):
    out = b""
    for i in range(frames):
        for c in range(channels):
            out += conv(0.5 * math.sin(2 * math.pi * (i + 3 * c) / 16))
    return out


s16 = lambda v: struct.pack("<h", int(v * 32767))
u8 = lambda v: struct.pack("<B", int(128 + v * 127))
s24 = lambda v: struct.pack("<i", int(v * 8388607))[:3]
f32 = lambda v: struct.pack("<f", v)
f64 = lambda v: struct.pack("<d", v)


def bext(description, time_reference):
    body = description.ljust(256, b"\0") + b"me".ljust(32, b"\0") + b"ref".ljust(32, b"\0")
    body += b"2024-01-02" + b"03:04:05" + struct.pack("<Q", time_reference)
    return chunk_le(b"bext", body + b"\0" * (602 - len(body)))


WAV = {
    "pcm16_stereo.wav": riff([fmt_chunk(1, 2, 8000, 16), chunk_le(b"data", tone(24, 2, s16))]),
    "pcm8_mono_list.wav": riff([fmt_chunk(1, 1, 11025, 8),
                                chunk_le(b"LIST", b"INFO" + chunk_le(b"INAM", b"tone\0")),
                                chunk_le(b"data", tone(33, 1, u8))]),
    "pcm24_ext.wav": riff([fmt_chunk(1, 2, 48000, 24, extensible=True), chunk_le(b"data", tone(16, 2, s24))]),
    "float32_bext.wav": riff([bext(b"take one", 123456789), fmt_chunk(3, 1, 44100, 32),
                              chunk_le(b"data", tone(20, 1, f32))]),
    "float64.wav": riff([fmt_chunk(3, 1, 96000, 64), chunk_le(b"data", tone(12, 1, f64))]),
    # An unfinished take: data size 0 runs to the end of the file.
    "unfinished.wav": riff([fmt_chunk(1, 1, 8000, 16)]) + b"data" + struct.pack("<I", 0) + tone(10, 1, s16),
    "odd_pad.wav": riff([fmt_chunk(1, 1, 8000, 8), chunk_le(b"data", tone(7, 1, u8)), chunk_le(b"junk", b"x")]),
}


def rf64(frames=10):
    data = tone(frames, 1, s16)
    ds64 = chunk_le(b"ds64", struct.pack("<QQQI", 0, len(data), frames, 0))
    body = b"WAVE" + ds64 + fmt_chunk(1, 1, 8000, 16) + b"data" + struct.pack("<I", 0xFFFFFFFF) + data
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


WAV["rf64.wav"] = rf64()

# ---------------------------------------------------------------- AIFF

def chunk_be(cid, body):
    out = cid + struct.pack(">I", len(body)) + body
    return out + (b"\0" if len(body) & 1 else b"")


def extended(rate):
    exp = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exp, rate << (63 - exp))


def aiff(channels, bits, rate, frames, samples, compression=None, ssnd_offset=0):
    comm = struct.pack(">hIh", channels, frames, bits) + extended(rate)
    form = b"AIFF"
    chunks = []
    if compression is not None:
        form = b"AIFC"
        comm += compression + b"\x04none"
        chunks.append(chunk_be(b"FVER", struct.pack(">I", 0xA2805140)))
    chunks.append(chunk_be(b"COMM", comm))
    chunks.append(chunk_be(b"SSND", struct.pack(">II", ssnd_offset, 0) + b"\0" * ssnd_offset + samples))
    body = form + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


be16 = lambda v: struct.pack(">h", int(v * 32767))
be24 = lambda v: struct.pack(">i", int(v * 8388607))[1:]
bef32 = lambda v: struct.pack(">f", v)

AIFF = {
    "pcm16_stereo.aiff": aiff(2, 16, 22050, 20, tone(20, 2, be16)),
    "pcm24_offset.aiff": aiff(1, 24, 48000, 12, tone(12, 1, be24), ssnd_offset=4),
    "sowt.aifc": aiff(1, 16, 8000, 16, tone(16, 1, s16), compression=b"sowt"),
    "fl32.aifc": aiff(2, 32, 44100, 10, tone(10, 2, bef32), compression=b"fl32"),
    "ima4.aifc": aiff(1, 16, 8000, 64, b"\0" * 34, compression=b"ima4"),
}

# ---------------------------------------------------------------- SMF

def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, 0x80 | (v & 0x7F))
        v >>= 7
    return bytes(out)


def mtrk(events):
    data = b"".join(vlq(d) + e for d, e in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def meta(t, data):
    return b"\xff" + bytes([t]) + vlq(len(data)) + data


SMF = {
    "format0.mid": smf(0, 480, [mtrk([
        (0, meta(0x03, b"Piano")), (0, meta(0x51, b"\x07\xa1\x20")), (0, meta(0x58, b"\x03\x02\x18\x08")),
        (0, meta(0x59, b"\xfe\x01")), (0, b"\x90\x3c\x64"), (0, b"\x40\x50"),  # running status
        (240, b"\x80\x3c\x40"), (0, b"\x90\x40\x00"), (0, b"\xb0\x07\x64"), (10, b"\xe0\x00\x40"),
        (10, b"\xc0\x05"), (10, b"\xd0\x30"), (10, b"\xa0\x3c\x20"), (0, b"\xf0\x03\x7e\x7f\xf7"),
    ])]),
    "format1.mid": smf(1, 96, [
        mtrk([(0, meta(0x51, b"\x06\x1a\x80")), (0, meta(0x06, b"Intro")), (384, meta(0x51, b"\x07\xa1\x20"))]),
        mtrk([(0, meta(0x03, b"Bass")), (0, b"\x91\x24\x70"), (96, b"\x91\x24\x60"), (48, b"\x81\x24\x00"),
              (48, b"\x81\x24\x00")]),  # overlapping notes of one key
        mtrk([(0, b"\x99\x24\x7f"), (12, b"\x99\x24\x00")]),
    ]),
    "smpte.mid": smf(0, 0xE728, [mtrk([(0, b"\x90\x3c\x64"), (100, b"\x80\x3c\x40")])]),
    "unfinished_note.mid": smf(2, 960, [mtrk([(0, b"\x90\x3c\x64"), (960, meta(0x01, b"text"))])]),
}

# ---------------------------------------------------------------- decoder fixtures

DECODER_FIXTURES = [
    "tone_22k_mono.mp3", "tone_22k_stereo.ogg", "tone_48k_mono.opus", "tone_8k_stereo.flac",
    "tone_22k_mono.aac", "tone_8k_stereo_alac.m4a", "tone_16k_mono_ima4.caf", "tone_8k_mono_msadpcm.wav",
    "tone_8k_mono_mulaw.wav", "tone_48k_mono_opus.mka",
]

# The FLAC frame finder's seeds (beside frames_256.flac, of many small frames
# made by the flac tool: `sox -n -r 8000 -b 16 -c 2 t.wav synth 0.4 sine 440
# sine 660 vol 0.5 && flac -s -b 256 -o frames_256.flac t.wav`).
FLAC_FIXTURES = ["tone_8k_stereo.flac", "tone_8k_mono_24bit.flac"]


def strings_of(value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            out.add(k)
            strings_of(v, out)
    elif isinstance(value, list):
        for v in value:
            strings_of(v, out)
    elif isinstance(value, str):
        out.add(value)


def write_dict(target):
    """A libFuzzer dictionary of the quoted keys and strings of the seeds."""
    words = set()
    d = os.path.join(CORPUS, target)
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            strings_of(json.loads(f.read()), words)
    os.makedirs(os.path.join(HERE, "dict"), exist_ok=True)
    with open(os.path.join(HERE, "dict", target + ".dict"), "w") as f:
        for w in sorted(words):
            token = json.dumps(w, ensure_ascii=True)
            f.write('"%s"\n' % token.replace("\\", "\\\\").replace('"', '\\"'))


def folder_cycle_session():
    """The small session with three folder tracks: C in folder A, listed
    first, and folders A and B in each other."""
    with open(os.path.join(CORPUS, "session", "small.dravel"), "rb") as f:
        doc = json.loads(f.read(), object_pairs_hook=collections.OrderedDict)
    template = doc["tracks"][1]

    def folder(track_id, name, parent):
        t = copy.deepcopy(template)
        t["id"], t["name"], t["kind"], t["folder"] = track_id, name, "Folder", parent
        for p in t["playlists"]:
            p["name"], p["clips"] = name, []
        return t

    doc["tracks"] = [folder(20, "C", 21)] + doc["tracks"] + [folder(21, "A", 22), folder(22, "B", 21)]
    doc["next_id"] = 23
    return json.dumps(doc, indent=2, ensure_ascii=False)


def main():
    for name, text in JSON.items():
        put("json", name, text)
        put("json_stream", name, text)
    for name, text in STATE_TEXT.items():
        put("state_text", name, text)
    for name, data in WAV.items():
        put("wav", name, data)
        put("decode", name, data)
        put("probe", name, data)
    for name, data in AIFF.items():
        put("aiff", name, data)
        put("decode", name, data)
        put("probe", name, data)
    for name, data in SMF.items():
        put("smf", name, data)
    for name in DECODER_FIXTURES:
        for target in ("decode", "probe"):
            shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(CORPUS, target, name))
    for name in FLAC_FIXTURES:
        put("flac_frames", name, open(os.path.join(FIXTURES, name), "rb").read())
    put("session", "folder_cycle.dravel", folder_cycle_session())
    for target in ("session", "records"):
        write_dict(target)


if __name__ == "__main__":
    main()
