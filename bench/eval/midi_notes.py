"""Reads the notes of a Standard MIDI File as (onset s, offset s, key, channel), for
the evaluation set's ground truth and for scoring the converter's output.

A note starts at a note-on with velocity above 0 and ends at its note-off (or a
note-on with velocity 0). Ticks become seconds through the tempo map of all
tracks together, or through the SMPTE division (the "milli" timebase, E7 28, is
25 frames of 40 ticks: 1 ms per tick). With the sustain pedal honoured, a note
released while its channel's pedal (CC64 >= 64) is down lasts until the pedal
goes up or the same key is struck again. A key struck again while it sounds
ends the sounding note there; a note never released ends with the file.
"""
import mido

DEFAULT_TEMPO = 500000        # microseconds per beat when a file sets none
SUSTAIN_CONTROL = 64
PEDAL_DOWN = 64               # CC64 values from this up hold the notes
DRUM_CHANNEL = 9              # General MIDI percussion: no pitched notes
SMPTE_29_97 = 29              # the 30-frame drop format's code stands for 29.97 fps


def _seconds_per_tick_smpte(division):
    """The SMPTE division (mido keeps it as a negative ticks_per_beat)."""
    raw = division & 0xFFFF
    frames = 256 - (raw >> 8)
    ticks_per_frame = raw & 0xFF
    fps = 29.97 if frames == SMPTE_29_97 else float(frames)
    return 1.0 / (fps * ticks_per_frame)


def _events(midi):
    """All tracks' messages with absolute ticks, in time order (track order kept
    within a tick, and note-offs before note-ons at the same tick of one track)."""
    merged = []
    for track_index, track in enumerate(midi.tracks):
        tick = 0
        for order, message in enumerate(track):
            tick += message.time
            merged.append((tick, track_index, order, message))
    merged.sort(key=lambda e: (e[0], e[1], e[2]))
    return merged


def read_notes(path, pedal=True, skip_drums=False):
    """Returns the notes of the file at path as a list of (onset, offset, key,
    channel), sorted by onset then key. Raises OSError or ValueError (mido's)
    for a file that cannot be read."""
    midi = mido.MidiFile(path)
    division = midi.ticks_per_beat
    smpte = division < 0
    fixed_seconds = _seconds_per_tick_smpte(division) if smpte else 0.0

    seconds = 0.0
    last_tick = 0
    tempo = DEFAULT_TEMPO
    sounding = {}          # (channel, key) -> onset s, while the key is held
    held_by_pedal = {}     # (channel, key) -> onset s, released but held by the pedal
    pedal_down = set()     # channels
    notes = []

    for tick, _, _, message in _events(midi):
        delta = tick - last_tick
        seconds += delta * (fixed_seconds if smpte else tempo / 1e6 / division)
        last_tick = tick
        if message.type == 'set_tempo':
            tempo = message.tempo
            continue
        if message.is_meta or not hasattr(message, 'channel'):
            continue
        channel = message.channel
        if skip_drums and channel == DRUM_CHANNEL:
            continue
        if message.type == 'note_on' and message.velocity > 0:
            key = (channel, message.note)
            for table in (sounding, held_by_pedal):
                if key in table:
                    notes.append((table.pop(key), seconds, message.note, channel))
            sounding[key] = seconds
        elif message.type in ('note_off', 'note_on'):
            key = (channel, message.note)
            if key not in sounding:
                continue
            onset = sounding.pop(key)
            if pedal and channel in pedal_down:
                held_by_pedal[key] = onset
            else:
                notes.append((onset, seconds, message.note, channel))
        elif message.type == 'control_change' and message.control == SUSTAIN_CONTROL and pedal:
            if message.value >= PEDAL_DOWN:
                pedal_down.add(channel)
            elif channel in pedal_down:
                pedal_down.discard(channel)
                for key in [k for k in held_by_pedal if k[0] == channel]:
                    notes.append((held_by_pedal.pop(key), seconds, key[1], channel))

    for table in (sounding, held_by_pedal):
        for (channel, key), onset in table.items():
            notes.append((onset, seconds, key, channel))
    notes.sort(key=lambda n: (n[0], n[2], n[3]))
    return notes
