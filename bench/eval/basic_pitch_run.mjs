#!/usr/bin/env node
// Runs the npm basic-pitch model on one audio file with the tfjs wasm backend and
// the package's own note decoding; writes the notes as JSON and reports time and memory.
//
// Usage: node bench/eval/basic_pitch_run.mjs [--deps DIR] [--out FILE.json] [--bends] INPUT
//   INPUT      any file sox reads; sox turns it into 22050 Hz mono float for the model
//   --deps     folder holding node_modules with @spotify/basic-pitch and the wasm backend
//              (default: deps/eval-node beside the repository's bench/)
//   --out      where the JSON goes (default: standard output)
//   --bends    also the package's pitch bends of each note
// The JSON: {"notes": [[onset s, offset s, MIDI key], ...], "audio_seconds", "seconds": {...},
// "peak_rss_mib", "backend"}; with --bends also "bends": one list per note (in the notes'
// order) of its frames' offsets in contour bins (1/3 semitone), spread evenly over the
// note. A one-line summary goes to standard error.

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const MODEL_RATE = 22050;
// The package's framing: windows of 2 s less one hop, overlapping by 30 hops, and half
// the overlap of zeros in front so that the first trimmed frame starts at sample 0.
const HOP = 256;
const WINDOW_SAMPLES = MODEL_RATE * 2 - HOP;
const OVERLAP_SAMPLES = 30 * HOP;
const WINDOW_STEP = WINDOW_SAMPLES - OVERLAP_SAMPLES;
const LEADING_ZEROS = OVERLAP_SAMPLES / 2;
// The package's documented decoding settings (those of the Python original's defaults):
// onset threshold, frame threshold, shortest note in frames (about 128 ms).
const ONSET_THRESHOLD = 0.5;
const FRAME_THRESHOLD = 0.3;
const MIN_NOTE_FRAMES = 11;
const PACKAGES_MISSING_EXIT = 3;
const SOX_BUFFER_BYTES = 4 * 1024 * 1024 * 1024;

function usage(message) {
  process.stderr.write(`basic_pitch_run: ${message}\n` +
    'usage: node basic_pitch_run.mjs [--deps DIR] [--out FILE.json] [--bends] INPUT\n');
  process.exit(2);
}

function parseArguments(argv) {
  const here = dirname(fileURLToPath(import.meta.url));
  const options = { deps: resolve(here, '..', '..', 'deps', 'eval-node'), out: null, input: null,
    bends: false };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--bends') {
      options.bends = true;
    } else if (arg === '--deps' || arg === '--out') {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      options[arg.slice(2)] = argv[++i];
    } else if (arg.startsWith('-') && arg.length > 1) {
      usage(`unknown option ${arg}`);
    } else if (options.input === null) {
      options.input = arg;
    } else {
      usage('only one INPUT');
    }
  }
  if (options.input === null) usage('no INPUT');
  return options;
}

function decodeWithSox(path) {
  const bytes = execFileSync('sox', [path, '-t', 'f32', '-e', 'floating-point', '-c', '1',
    '-r', String(MODEL_RATE), '-'], { maxBuffer: SOX_BUFFER_BYTES });
  // Copy into an aligned buffer: the one execFileSync returns may start at any byte offset.
  const samples = new Float32Array(bytes.length / 4);
  new Uint8Array(samples.buffer).set(bytes.subarray(0, samples.length * 4));
  return samples;
}

// The package frames with tf.signal.frame, which the wasm backend cannot run: the same
// windows made here (the last one zero-padded), as a [windows, samples, 1] tensor.
function frameWindows(tf, samples) {
  // The window starts of tf.signal.frame with padEnd: every whole window, then padded
  // windows while a start lies inside the signal.
  const total = LEADING_ZEROS + samples.length;
  let count = 0;
  for (let start = 0; start < total; start += WINDOW_STEP) ++count;
  const framed = new Float32Array(count * WINDOW_SAMPLES);
  for (let w = 0; w < count; ++w) {
    const start = w * WINDOW_STEP - LEADING_ZEROS;  // in input samples
    const from = Math.max(0, start);
    const to = Math.min(samples.length, start + WINDOW_SAMPLES);
    if (to > from) framed.set(samples.subarray(from, to), w * WINDOW_SAMPLES + (from - start));
  }
  return tf.tensor3d(framed, [count, WINDOW_SAMPLES, 1]);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const require = createRequire(join(resolve(options.deps), 'package.json'));
  let tf, wasm, basicPitch;
  try {
    tf = require('@tensorflow/tfjs');
    wasm = require('@tensorflow/tfjs-backend-wasm');
    basicPitch = require('@spotify/basic-pitch');
  } catch (error) {
    process.stderr.write(`basic_pitch_run: the npm packages are not in ${options.deps} ` +
      `(bench/eval/setup.sh installs them): ${error.message.split('\n')[0]}\n`);
    process.exit(PACKAGES_MISSING_EXIT);
  }
  const modelDir = join(dirname(require.resolve('@spotify/basic-pitch/package.json')), 'model');

  const seconds = {};
  let mark = performance.now();
  const lap = (name) => {
    const now = performance.now();
    seconds[name] = (now - mark) / 1000;
    mark = now;
  };

  const samples = decodeWithSox(options.input);
  lap('decode');

  wasm.setWasmPaths(dirname(require.resolve('@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm')) + '/');
  if (!(await tf.setBackend('wasm'))) throw new Error('the wasm backend did not start');
  await tf.ready();
  const manifest = JSON.parse(readFileSync(join(modelDir, 'model.json'), 'utf8'));
  const shard = readFileSync(join(modelDir, manifest.weightsManifest[0].paths[0]));
  const model = await tf.loadGraphModel(tf.io.fromMemory({
    modelTopology: manifest.modelTopology,
    weightSpecs: manifest.weightsManifest[0].weights,
    weightData: shard.buffer.slice(shard.byteOffset, shard.byteOffset + shard.byteLength),
    format: manifest.format,
    generatedBy: manifest.generatedBy,
    convertedBy: manifest.convertedBy,
  }));
  lap('load');

  // The package's own inference loop (its trimming and cut to the input's length),
  // with only the framing replaced.
  class FramedBasicPitch extends basicPitch.BasicPitch {
    async prepareData(audio) {
      return [frameWindows(tf, audio), audio.length];
    }
  }
  const frames = [];
  const onsets = [];
  const contours = [];
  await new FramedBasicPitch(Promise.resolve(model)).evaluateModel(samples, (f, o, c) => {
    frames.push(...f);
    onsets.push(...o);
    contours.push(...c);
  }, () => {});
  lap('network');

  // The package's decoder fails on no frames at all (an input shorter than one hop).
  const events = frames.length === 0 ? [] : basicPitch.noteFramesToTime(
    basicPitch.addPitchBendsToNoteEvents(contours,
      basicPitch.outputToNotesPoly(frames, onsets, ONSET_THRESHOLD, FRAME_THRESHOLD, MIN_NOTE_FRAMES)));
  lap('decoding');

  const sorted = events.map((e) => [e.startTimeSeconds, e.startTimeSeconds + e.durationSeconds, e.pitchMidi,
    e.pitchBends || []]).sort((a, b) => a[0] - b[0] || a[2] - b[2]);
  const notes = sorted.map((n) => n.slice(0, 3));
  const total = Object.values(seconds).reduce((a, b) => a + b, 0);
  const audioSeconds = samples.length / MODEL_RATE;
  const result = {
    notes,
    audio_seconds: audioSeconds,
    seconds: { ...seconds, total },
    peak_rss_mib: process.resourceUsage().maxRSS / 1024,
    ...(options.bends ? { bends: sorted.map((n) => n[3]) } : {}),
    backend: `${tf.getBackend()} (tfjs ${tf.version.tfjs}, ${wasm.getThreadsCount ? wasm.getThreadsCount() : 1} threads)`,
  };
  const text = JSON.stringify(result) + '\n';
  if (options.out) writeFileSync(options.out, text);
  else process.stdout.write(text);
  process.stderr.write(`basic-pitch: ${notes.length} notes, ${audioSeconds.toFixed(1)} s of audio in ` +
    `${total.toFixed(2)} s (${(audioSeconds / total).toFixed(2)}x real time), ` +
    `peak ${result.peak_rss_mib.toFixed(0)} MiB, ${result.backend}\n`);
}

main().catch((error) => {
  process.stderr.write(`basic_pitch_run: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
