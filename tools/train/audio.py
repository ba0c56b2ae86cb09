"""Reading waves into float samples as libsndfile gives them to the program."""
import wave

import numpy as np


def read_wave(path):
    """(mono float32 samples, rate) of a PCM wave: 8-bit as (s - 128) / 128,
    16-bit as s / 32768, channels averaged."""
    with wave.open(str(path), "rb") as w:
        rate, width, channels = w.getframerate(), w.getsampwidth(), w.getnchannels()
        raw = w.readframes(w.getnframes())
    if width == 1:
        x = (np.frombuffer(raw, np.uint8).astype(np.float32) - 128.0) / 128.0
    elif width == 2:
        x = np.frombuffer(raw, "<i2").astype(np.float32) / 32768.0
    else:
        raise ValueError(f"{path}: {8 * width}-bit samples")
    return x.reshape(-1, channels).mean(axis=1).astype(np.float32), rate
