#!/usr/bin/env node
// Makes the small fixture that the network tests compare against: the npm
// basic-pitch package's own outputs (TensorFlow.js, cpu backend) for a short
// input made by formula, which tests/neural/fixture_signal.h makes the same way.
//
// Usage: node tools/neural/make_fixture.mjs [--deps DIR] [--out FILE]
//   --deps  folder whose node_modules holds @spotify/basic-pitch
//           (default: deps/basic-pitch in the repository)
//   --out   the fixture (default: tests/neural/data/tfjs_outputs.bin)
//
// The fixture: "SVNNFIX1", then little-endian uint32 sample count, frame count,
// key count (88) and contour bin count (264), then per frame the note, onset
// and contour activations, each as uint16 round(value * 65535).

import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');

// The input, in the same order of operations as the C++ helper: a few notes
// with six harmonics each, an attack, a decay and a release, over a quiet
// noise from a 32-bit linear congruential generator.
const SAMPLE_RATE = 22050;
const SAMPLE_COUNT = 48510; // 2.2 s: two windows of the network
const NOTES = [
  // start s, length s, MIDI key, amplitude
  [0.10, 0.80, 60, 0.30],
  [0.45, 1.20, 64, 0.25],
  [0.45, 1.20, 67, 0.20],
  [0.90, 1.10, 45, 0.30],
  [1.40, 0.60, 76, 0.20],
  [1.60, 0.50, 84, 0.15],
  [1.75, 0.40, 33, 0.35],
];
const HARMONICS = 6;

function makeSignal() {
  const out = new Float32Array(SAMPLE_COUNT);
  let state = 12345;
  for (let i = 0; i < SAMPLE_COUNT; ++i) {
    const t = i / SAMPLE_RATE;
    let value = 0;
    for (const [start, length, key, amplitude] of NOTES) {
      const local = t - start;
      if (local < 0 || local >= length) continue;
      const attack = Math.min(1, local / 0.01);
      const release = Math.min(1, (length - local) / 0.02);
      const envelope = attack * release * Math.exp(-3 * local);
      const frequency = 440 * Math.pow(2, (key - 69) / 12);
      for (let h = 1; h <= HARMONICS; ++h) {
        value += (amplitude / h) * envelope * Math.sin(2 * Math.PI * frequency * h * local);
      }
    }
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    value += ((state >>> 8) / 16777216 - 0.5) * 0.002;
    out[i] = Math.fround(value);
  }
  return out;
}

function parseArguments(argv) {
  const options = {
    deps: join(repo, 'deps', 'basic-pitch'),
    out: join(repo, 'tests', 'neural', 'data', 'tfjs_outputs.bin'),
  };
  for (let i = 0; i < argv.length; ++i) {
    if ((argv[i] === '--deps' || argv[i] === '--out') && i + 1 < argv.length) {
      options[argv[i].slice(2)] = resolve(argv[++i]);
    } else {
      process.stderr.write('usage: node make_fixture.mjs [--deps DIR] [--out FILE]\n');
      process.exit(2);
    }
  }
  return options;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const require = createRequire(join(options.deps, 'package.json'));
  const tf = require('@tensorflow/tfjs');
  const basicPitch = require('@spotify/basic-pitch');
  const modelDir = join(dirname(require.resolve('@spotify/basic-pitch/package.json')), 'model');

  await tf.setBackend('cpu');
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

  const frames = [];
  const onsets = [];
  const contours = [];
  await new basicPitch.BasicPitch(Promise.resolve(model)).evaluateModel(makeSignal(), (f, o, c) => {
    frames.push(...f);
    onsets.push(...o);
    contours.push(...c);
  }, () => {});

  const keys = frames[0].length;
  const bins = contours[0].length;
  const header = Buffer.alloc(8 + 16);
  header.write('SVNNFIX1', 0, 'ascii');
  header.writeUInt32LE(SAMPLE_COUNT, 8);
  header.writeUInt32LE(frames.length, 12);
  header.writeUInt32LE(keys, 16);
  header.writeUInt32LE(bins, 20);
  const body = Buffer.alloc(frames.length * (2 * keys + bins) * 2);
  let at = 0;
  const put = (v) => {
    body.writeUInt16LE(Math.round(Math.min(1, Math.max(0, v)) * 65535), at);
    at += 2;
  };
  for (let f = 0; f < frames.length; ++f) {
    frames[f].forEach(put);
    onsets[f].forEach(put);
    contours[f].forEach(put);
  }
  mkdirSync(dirname(options.out), { recursive: true });
  writeFileSync(options.out, Buffer.concat([header, body]));
  process.stderr.write(`make_fixture: ${frames.length} frames of ${keys} keys and ${bins} bins ` +
    `(tfjs ${tf.version.tfjs}, ${tf.getBackend()}) into ${options.out}\n`);
}

main().catch((error) => {
  process.stderr.write(`make_fixture: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
