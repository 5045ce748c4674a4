#!/usr/bin/env python3
"""Expected feature vector of the known signal in features_test.cpp, computed independently with
numpy in double precision (Debian's python3-numpy; this script is not run by the tests).

    python3 tests/speaker/feature_reference.py

prints the 28 values as a C++ initializer. The signal (known_signal in features_test.cpp): 16 kHz,
0.1 s of digital silence, then 0.6 s of a 440 Hz tone, a rising 1870 Hz tone and LCG noise.
"""
import numpy as np

SR = 16000
N_FFT = 1024
HOP = 320
N_MELS = 128
N_MFCC = 13


def known_signal():
    n_silent, n_sound = 1600, 9600
    out = np.zeros(n_silent + n_sound, dtype=np.float64)
    state = 12345
    for i in range(n_sound):
        t = i / SR
        state = (state * 1103515245 + 12345) % (1 << 31)
        noise = state / float(1 << 31) * 2.0 - 1.0
        out[n_silent + i] = (0.5 * np.sin(2 * np.pi * 440.0 * t)
                             + 0.25 * (i / n_sound) * np.sin(2 * np.pi * 1870.0 * t)
                             + 0.1 * noise)
    return out.astype(np.float32)


def hz_to_mel(f):
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel, logstep = min_log_hz / f_sp, np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-300) / min_log_hz) / logstep,
                    f / f_sp)


def mel_to_hz(m):
    f_sp, min_log_hz = 200.0 / 3, 1000.0
    min_log_mel, logstep = min_log_hz / f_sp, np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), f_sp * m)


def mel_bank():
    freqs = np.arange(N_FFT // 2 + 1) * SR / N_FFT
    edges = mel_to_hz(np.linspace(0.0, hz_to_mel(np.array(SR / 2.0)), N_MELS + 2))
    bank = np.zeros((N_MELS, freqs.size))
    for b in range(N_MELS):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        rising = (freqs - lo) / (mid - lo)
        falling = (hi - freqs) / (hi - mid)
        bank[b] = np.maximum(0.0, np.minimum(rising, falling)) * 2.0 / (hi - lo)
    return bank, freqs


def dct_ortho(n_out, n_in):
    k = np.arange(n_out)[:, None]
    n = np.arange(n_in)[None, :]
    m = np.cos(np.pi * k * (2 * n + 1) / (2 * n_in))
    m[0] *= np.sqrt(1.0 / n_in)
    m[1:] *= np.sqrt(2.0 / n_in)
    return m


def feature(y):
    y = y.astype(np.float64)
    peak = np.max(np.abs(y))
    if peak > 1e-8:
        y = y / (peak + 1e-9)
    padded = np.pad(y, N_FFT // 2, mode="constant")
    frames = 1 + (padded.size - N_FFT) // HOP
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    stft = np.stack([np.fft.rfft(padded[t * HOP:t * HOP + N_FFT] * window) for t in range(frames)],
                    axis=1)
    mag = np.abs(stft)
    power = mag ** 2
    bank, freqs = mel_bank()
    db = 10.0 * np.log10(np.maximum(bank @ power, 1e-10))
    db = np.maximum(db, db.max() - 80.0)
    mfcc = dct_ortho(N_MFCC, N_MELS) @ db
    total = mag.sum(axis=0)
    centroid = np.where(total > 0, (freqs[:, None] * mag).sum(axis=0) / np.where(total > 0, total, 1),
                        0.0)
    cumulative = np.cumsum(mag, axis=0)
    reached = cumulative >= 0.85 * total[None, :]
    rolloff = freqs[np.argmax(reached, axis=0)]
    out = np.concatenate([mfcc.mean(axis=1), mfcc.std(axis=1), [centroid.mean(), rolloff.mean()]])
    return np.where(np.isfinite(out), out, 0.0)


if __name__ == "__main__":
    values = feature(known_signal())
    print("const FeatureVector expected{")
    for v in values:
        print(f"    {v:.9g},")
    print("};")
