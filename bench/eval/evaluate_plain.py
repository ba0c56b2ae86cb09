#!/usr/bin/python3
"""Scores the neural analysis on the plain tones of make_plain_set.py: mean
onset F (mir_eval, 50 ms) and the notes found. Usage: evaluate_plain.py
[CONVERTER [EXTRA ARGS...]]"""
import json, subprocess, sys, numpy, mir_eval, warnings
sys.path.insert(0, 'bench/eval')
import midi_notes
warnings.simplefilter('ignore')
s = json.load(open('build-eval/plain/set.json'))
fs = []; got = 0; total = 0
converter = sys.argv[1] if len(sys.argv) > 1 else 'build/cli/sorvanel-convert'
extra = sys.argv[2:]
for e in s['files']:
    subprocess.run([converter, *extra, '--quiet', '--analysis', 'neural', '--keys', 'standard', 'build-eval/plain/' + e['wave'], '/tmp/pl.mid'], capture_output=True)
    try: est = midi_notes.read_notes('/tmp/pl.mid', pedal=False)
    except Exception: est = []
    truth = json.load(open('build-eval/plain/' + e['truth']))['notes']
    def arr(n):
        if not n: return numpy.zeros((0, 2)), numpy.zeros(0)
        return numpy.array([[x[0], max(x[1], x[0] + 0.01)] for x in n]), 440 * 2 ** ((numpy.array([x[2] for x in n]) - 69) / 12)
    ri, rh = arr(truth); ei, eh = arr(est)
    p, r, f, _ = mir_eval.transcription.precision_recall_f1_overlap(ri, rh, ei, eh, onset_tolerance=0.05, offset_ratio=None)
    fs.append(f); got += round(r * len(truth)); total += len(truth)
print(f"onset F {numpy.mean(fs):.3f}, notes found {got}/{total}")
