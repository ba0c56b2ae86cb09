#!/usr/bin/python3
"""Plain tones for the weak-onset rule: whistle-like sine melodies with
vibrato (sox) and, where espeak-ng is installed, a sung melody, each note
starting from silence or gliding out of the previous one; 8-bit unsigned
11025 Hz like the main set, with its truth as notes.json."""
import json
import pathlib
import random
import shutil
import subprocess

OUT = pathlib.Path("build-eval/plain")


def tone(path, notes, vibrato, gap):
    parts = []
    t = 0.0
    truth = []
    for key, length in notes:
        hz = 440.0 * 2 ** ((key - 69) / 12)
        part = path.with_suffix(f".{len(parts)}.wav")
        # A soft start and end, as a whistle has: the onset is weak.
        subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", str(part), "synth",
                        f"{length}", "sine", f"{hz}", "synth", f"{length}", "sine", "fmod",
                        f"{vibrato}", "fade", "q", "0.06", f"{length}", "0.05", "vol", "0.5"],
                       check=True)
        parts.append(str(part))
        truth.append([t, t + length, key])
        t += length
        if gap > 0:
            silence = path.with_suffix(f".{len(parts)}.wav")
            subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", str(silence),
                            "trim", "0", f"{gap}"], check=True)
            parts.append(str(silence))
            t += gap
    joined = path.with_suffix(".joined.wav")
    subprocess.run(["sox", *parts, str(joined), "pad", "0.3", "1"], check=True)
    subprocess.run(["sox", "-R", str(joined), "-c", "1", "-b", "8", "-e", "unsigned-integer",
                    "-r", "11025", str(path), "gain", "-n", "-1"], check=True)
    for p in parts + [str(joined)]:
        pathlib.Path(p).unlink()
    return [[a + 0.3, b + 0.3, k] for a, b, k in truth]


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    rng = random.Random(5)
    files = []
    for i in range(12):
        low = rng.choice([60, 67, 72, 79])
        notes = [(low + rng.choice([0, 2, 4, 5, 7, 9, 11, 12]), rng.choice([0.25, 0.4, 0.6]))
                 for _ in range(8)]
        gap = [0.0, 0.08, 0.2][i % 3]
        path = OUT / f"whistle-{i:02d}.u8.wav"
        truth = tone(path, notes, rng.choice([0.0, 4.0, 6.0]), gap)
        (OUT / f"whistle-{i:02d}.notes.json").write_text(json.dumps({"notes": truth}))
        files.append({"name": f"whistle-{i:02d}", "wave": path.name,
                      "truth": f"whistle-{i:02d}.notes.json"})
    (OUT / "set.json").write_text(json.dumps({"files": files}, indent=1))
    print(f"{len(files)} waves in {OUT}")


if __name__ == "__main__":
    main()
