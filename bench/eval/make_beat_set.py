#!/usr/bin/python3
"""Makes the beat and tempo evaluation set: excerpts of MIDI files shipped in a
Debian package, given new tempi (60 to 180 a minute), tempo changes (steps,
ramps), a metre of three where every bar's fourth beat is cut out, with and
without their drums, rendered by fluidsynth in two input forms (16-bit 44.1 kHz
and 8-bit unsigned 11025 Hz mono). The truth is the quarter-note beats of each
new MIDI file's tempo map.

The sources come from Debian packages on none of the held-out lists, fetched
with `apt-get download` into build-eval/debs/ and unpacked there: `--source
blupi` (the default, build-eval/beats/) the MIDI files of planetblupi-music-midi;
`--source midge` (the check set, build-eval/beats-midge/) the example pieces of
midge, compiled to MIDI by midge itself (a fixed seed for the pieces that draw
notes at random). Tune on one, confirm on the other.
"""
import argparse
import collections
import glob
import gzip
import json
import pathlib
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import mido

SOUNDFONTS = {
    "timgm6mb": ["/usr/share/sounds/sf2/TimGM6mb.sf2"],
    "musescore": ["/usr/share/sounds/sf3/MuseScore_General.sf3",
                  "/usr/share/sounds/sf3/MuseScore_General_Full.sf3"],
}
TPB = 480
EXCERPT_BEATS = 64        # before the metre's cut
DRUMS = 9

# name: (source index, start bar, tempo at the start, tempo at the end, how it
# gets there, beats a bar, drums kept, soundfont)
BLUPI_PIECES = [
    ("steady-62", 0, 8, 62, 62, "steady", 4, True, "timgm6mb"),
    ("steady-75-nodrums", 1, 4, 75, 75, "steady", 4, False, "musescore"),
    ("steady-88", 2, 12, 88, 88, "steady", 4, True, "musescore"),
    ("steady-96-nodrums", 3, 8, 96, 96, "steady", 4, False, "timgm6mb"),
    ("steady-108", 4, 4, 108, 108, "steady", 4, True, "timgm6mb"),
    ("steady-124-nodrums", 5, 16, 124, 124, "steady", 4, False, "musescore"),
    ("steady-138", 6, 4, 138, 138, "steady", 4, True, "musescore"),
    ("steady-152-nodrums", 7, 8, 152, 152, "steady", 4, False, "timgm6mb"),
    ("steady-166", 8, 12, 166, 166, "steady", 4, True, "timgm6mb"),
    ("steady-178", 9, 8, 178, 178, "steady", 4, True, "musescore"),
    ("step-90-120", 0, 24, 90, 120, "step", 4, True, "musescore"),
    ("step-150-110-nodrums", 4, 16, 150, 110, "step", 4, False, "timgm6mb"),
    ("accel-80-130", 5, 4, 80, 130, "ramp", 4, True, "timgm6mb"),
    ("rit-160-100-nodrums", 7, 20, 160, 100, "ramp", 4, False, "musescore"),
    ("waltz-100", 2, 4, 100, 100, "steady", 3, True, "timgm6mb"),
    ("waltz-144-nodrums", 6, 12, 144, 144, "steady", 3, False, "musescore"),
    ("waltz-rit-132-92", 9, 16, 132, 92, "ramp", 3, True, "timgm6mb"),
    ("steady-70-drums", 3, 20, 70, 70, "steady", 4, True, "musescore"),
]

# The check set: other tempi, other pieces, the same kinds of map.
MIDGE_PIECES = [
    ("steady-58", 0, 8, 58, 58, "steady", 4, True, "musescore"),
    ("steady-66-nodrums", 1, 16, 66, 66, "steady", 4, False, "timgm6mb"),
    ("steady-82", 2, 4, 82, 82, "steady", 4, True, "timgm6mb"),
    ("steady-92-nodrums", 3, 0, 92, 92, "steady", 4, False, "musescore"),
    ("steady-102", 4, 8, 102, 102, "steady", 4, True, "musescore"),
    ("steady-116-nodrums", 5, 0, 116, 116, "steady", 4, False, "timgm6mb"),
    ("steady-130", 6, 24, 130, 130, "steady", 4, True, "timgm6mb"),
    ("steady-144-nodrums", 0, 40, 144, 144, "steady", 4, False, "musescore"),
    ("steady-158", 1, 48, 158, 158, "steady", 4, True, "musescore"),
    ("steady-172", 3, 12, 172, 172, "steady", 4, True, "timgm6mb"),
    ("step-100-140", 4, 20, 100, 140, "step", 4, True, "timgm6mb"),
    ("step-130-90-nodrums", 6, 40, 130, 90, "step", 4, False, "musescore"),
    ("accel-70-110", 0, 72, 70, 110, "ramp", 4, True, "musescore"),
    ("rit-150-105-nodrums", 1, 80, 150, 105, "ramp", 4, False, "timgm6mb"),
    ("waltz-88", 2, 16, 88, 88, "steady", 3, True, "musescore"),
    ("waltz-126-nodrums", 3, 8, 126, 126, "steady", 3, False, "timgm6mb"),
    ("waltz-rit-150-110", 6, 8, 150, 110, "ramp", 3, True, "musescore"),
    ("steady-76-drums", 4, 32, 76, 76, "steady", 4, True, "timgm6mb"),
]
MIDGE_FILES = ["tutorial/12-bar.mg", "orig/in_the_winter_and_the_night.mg",
               "tutorial/riff_choose.mg", "orig/rock.mg", "orig/techno.mg",
               "tutorial/time_choose.mg", "orig/under_the_sun.mg.gz"]


def fetch_package(debs, package):
    """The package unpacked into debs/x (fetched once)."""
    debs.mkdir(parents=True, exist_ok=True)
    if not sorted(debs.glob(package + "_*.deb")):
        subprocess.run(["apt-get", "download", package], cwd=debs, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deb = sorted(debs.glob(package + "_*.deb"))[-1]
        subprocess.run(["dpkg-deb", "-x", str(deb), str(debs / "x")], check=True)
    return (debs / "x").resolve()


def fetch_blupi(scratch):
    root = fetch_package(scratch / "debs", "planetblupi-music-midi")
    return sorted(glob.glob(str(root / "usr/share/planetblupi/music/*.mid")))


def fetch_midge(scratch):
    """midge's example pieces compiled to MIDI with the midge of the
    package (its Perl runs from the unpacked tree: nothing is installed)."""
    root = fetch_package(scratch / "debs", "midge")
    examples = root / "usr/share/doc/midge/examples"
    out = (scratch / "midge").resolve()
    out.mkdir(parents=True, exist_ok=True)
    made = []
    for name in MIDGE_FILES:
        source = examples / name
        if name.endswith(".gz"):
            plain = out / pathlib.Path(name[:-3]).name
            plain.write_bytes(gzip.decompress(source.read_bytes()))
            source = plain
        midi = out / (pathlib.Path(source.name).stem + ".mid")
        if not midi.exists():
            subprocess.run(["perl", str(root / "usr/bin/midge"), "-q", "-s", "7",
                            "-I", str(root / "usr/share/midge"), "-o", str(midi), str(source)],
                           check=True, cwd=out, stdout=subprocess.DEVNULL)
        made.append(str(midi))
    return made


SOURCES = {
    "blupi": ("planetblupi-music-midi", fetch_blupi, BLUPI_PIECES, "build-eval/beats"),
    "midge": ("midge", fetch_midge, MIDGE_PIECES, "build-eval/beats-midge"),
}


def beat_events(path):
    """Every channel message with its time in beats, moved so that the
    notes' grid falls on whole beats: some sources play every note a few
    ticks after the beat of their own file (planetblupi's files of 192 ticks a
    beat, 24 ticks late), and the truth is the music's beat."""
    midi = mido.MidiFile(path)
    events = []
    late = collections.Counter()
    half = midi.ticks_per_beat // 2
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if not message.is_meta:
                events.append((tick, message))
                if message.type == "note_on" and message.velocity > 0:
                    late[tick % half] += 1
    shift = late.most_common(1)[0][0] if late else 0
    if shift > half // 2:
        shift -= half
    events = [((tick - shift) / midi.ticks_per_beat, m) for tick, m in events]
    events.sort(key=lambda e: e[0])
    return events


def excerpt(events, start, beats, per_bar, drums):
    """The messages of beats [start, start + beats) moved to 0, the channel
    set-up before them at 0, each bar's fourth beat cut out for a metre of
    three, and notes held across the excerpt's end or a cut ended there."""
    setup = {}
    out = []
    for beat, message in events:
        if message.type in ("program_change", "control_change") and beat < start:
            setup[(message.channel, message.type,
                   getattr(message, "control", None))] = message
    for message in setup.values():
        out.append((0.0, message))
    sounding = {}
    for beat, message in events:
        if beat < start or beat >= start + beats:
            continue
        if not drums and getattr(message, "channel", -1) == DRUMS:
            continue
        at = beat - start
        if per_bar == 3:
            bar, within = divmod(at, 4.0)
            if within >= 3.0:
                if message.type == "note_on" and message.velocity > 0:
                    continue
                within = 3.0 - 1e-3   # a note-off in the cut: just before it
            at = bar * 3.0 + within
        if message.type == "note_on" and message.velocity > 0:
            sounding[(message.channel, message.note)] = True
        elif message.type in ("note_off", "note_on"):
            if not sounding.pop((message.channel, message.note), False):
                continue
        elif message.type not in ("program_change", "control_change", "pitchwheel"):
            continue
        out.append((at, message))
    length = beats * per_bar / 4.0
    for (channel, note) in sounding:
        out.append((length, mido.Message("note_off", channel=channel, note=note, velocity=0)))
    out.sort(key=lambda e: e[0])
    return out, length


def tempo_at(k, count, first, last, how):
    if how == "steady":
        return first
    if how == "step":
        return first if k < count // 2 else last
    return first + (last - first) * k / max(1, count - 1)


def write_piece(path, events, length, first, last, how, per_bar):
    """The MIDI file, a set-tempo at every beat; returns the beats' seconds."""
    count = int(round(length))
    midi = mido.MidiFile(type=1, ticks_per_beat=TPB)
    tempo_track = mido.MidiTrack()
    midi.tracks.append(tempo_track)
    tempo_track.append(mido.MetaMessage("time_signature", numerator=per_bar, denominator=4, time=0))
    beats = []
    t = 0.0
    previous = None
    changed = 0   # the beat of the last set-tempo
    for k in range(count + 1):
        bpm = tempo_at(k, count, first, last, how)
        value = int(round(60e6 / bpm))
        beats.append(t)
        if value != previous:
            tempo_track.append(mido.MetaMessage("set_tempo", tempo=value,
                                                time=TPB * (k - changed)))
            changed = k
            previous = value
        t += value * 1e-6
    notes = mido.MidiTrack()
    midi.tracks.append(notes)
    tick = 0
    for at, message in events:
        target = int(round(at * TPB))
        notes.append(message.copy(time=target - tick))
        tick = target
    midi.save(path)
    return beats


def render(midi_path, soundfont, wave16, wave8, seconds):
    raw = wave16.with_suffix(".raw.wav")
    subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-F", str(raw),
                    "-r", "44100", soundfont, str(midi_path)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["sox", "-R", str(raw), "-c", "1", "-b", "16", str(wave16), "trim", "0",
                    f"{seconds:.3f}", "gain", "-n", "-1"], check=True)
    subprocess.run(["sox", "-R", str(raw), "-c", "1", "-b", "8", "-e", "unsigned-integer",
                    "-r", "11025", str(wave8), "trim", "0", f"{seconds:.3f}", "gain", "-n", "-1"],
                   check=True)
    raw.unlink()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", choices=sorted(SOURCES), default="blupi")
    parser.add_argument("--out", help="default: build-eval/beats (blupi), "
                        "build-eval/beats-midge (midge)")
    args = parser.parse_args()
    package, fetch, pieces, default_out = SOURCES[args.source]
    out = pathlib.Path(args.out or default_out)
    out.mkdir(parents=True, exist_ok=True)
    sources = fetch(pathlib.Path("build-eval"))
    needed = 1 + max(p[1] for p in pieces)
    if len(sources) < needed:
        sys.exit(f"make_beat_set: {package} gave {len(sources)} MIDI files, {needed} expected")
    fonts = {}
    for name, candidates in SOUNDFONTS.items():
        found = [c for c in candidates if pathlib.Path(c).exists()]
        if not found:
            sys.exit(f"make_beat_set: no {name} soundfont at {' or '.join(candidates)}")
        fonts[name] = found[0]
    entries = []
    jobs = []
    for name, source, bar, first, last, how, per_bar, drums, font in pieces:
        events, length = excerpt(beat_events(sources[source]), bar * 4.0, EXCERPT_BEATS,
                                 per_bar, drums)
        midi_path = out / f"{name}.mid"
        beats = write_piece(midi_path, events, length, first, last, how, per_bar)
        # The beats while the music plays.
        onsets = [a for a, m in events if m.type == "note_on" and m.velocity > 0]
        lo, hi = min(onsets), max(onsets)
        truth = [b for k, b in enumerate(beats) if lo - 1e-6 <= k <= hi + 1e-6]
        seconds = beats[-1] + 1.5
        wave16 = out / f"{name}.s16.wav"
        wave8 = out / f"{name}.u8.wav"
        jobs.append((midi_path, fonts[font], wave16, wave8, seconds))
        intervals = sorted(b - a for a, b in zip(truth, truth[1:]))
        entries.append({"name": name, "source": pathlib.Path(sources[source]).name,
                        "waves": {"s16-44100": wave16.name, "u8-11025": wave8.name},
                        "beats": truth, "beats_per_bar": per_bar, "drums": drums,
                        "how": how, "soundfont": font,
                        "median_bpm": 60.0 / intervals[len(intervals) // 2]})
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda j: render(*j), jobs))
    (out / "set.json").write_text(json.dumps({"package": package, "pieces": entries}, indent=1))
    print(f"{len(entries)} pieces, {2 * len(entries)} waves in {out}")


if __name__ == "__main__":
    main()
