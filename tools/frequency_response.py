#!/usr/bin/python3
"""Measures the low-pass filter's magnitude response through the built shared
library and plots it beside the response of its Q30 coefficients.

For each sample rate (44100 Hz and 8000 Hz) it writes one stereo WAV file of
consecutive sine tones on a log-spaced frequency grid, filters it with
WAVFilterIIR, and takes each tone's gain as the ratio of output to input
amplitude (a least-squares sine fit over the tone's settled part). The design
curve is H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) with the
five coefficients as the library uses them: the doubles of
src/dsp/low_pass.h truncated to Q30.

    tools/frequency_response.py [--library build/src/libquorvelwavfilteriir.so]
                                [--output docs/frequency-response.png] [--no-plot]

Exits 1 when a measured gain is more than 0.1 dB from the design's wherever
the design passes more than -40 dB: a picture that disagrees with the
library is not written.
"""

import argparse
import ctypes
import math
import os
import re
import struct
import sys
import tempfile
import wave

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATES = (44100, 8000)
TONES = 40  # per rate, log-spaced from 20 Hz to 0.48 of the rate
TONE_SECONDS = 0.2
SETTLE_FRACTION = 0.1  # of each tone, left out of the fit
AMPLITUDE = 16384  # -6 dBFS: no clamping anywhere in the response
TOLERANCE_DB = 0.1
TOLERANCE_FLOOR_DB = -40.0
HALF_POWER_DB = 20 * math.log10(math.sqrt(0.5))  # -3.01 dB


def q30_coefficients():
    """b0, b1, b2, a1, a2 as the filter uses them, read from the source."""
    with open(os.path.join(ROOT, "src", "dsp", "low_pass.h")) as header:
        text = header.read()
    block = text[text.index("kBuiltInLowPass") :]
    patterns = re.findall(r"0x([0-9A-Fa-f]{16})", block)[:5]
    doubles = [struct.unpack(">d", bytes.fromhex(p))[0] for p in patterns]
    # DoubleToQ30: saturate to [-1, 1), then truncate toward zero.
    q30 = [
        0x3FFFFFFF if x >= 1.0 else -0x40000000 if x < -1.0 else int(x * 2**30)
        for x in doubles
    ]
    return [v / 2**30 for v in q30]


def design_gain_db(coefficients, frequencies, rate):
    b0, b1, b2, a1, a2 = coefficients
    z1 = np.exp(-2j * np.pi * np.asarray(frequencies) / rate)
    h = (b0 + b1 * z1 + b2 * z1**2) / (1 + a1 * z1 + a2 * z1**2)
    return 20 * np.log10(np.abs(h))


def tone_amplitudes(samples, frequencies, rate, length):
    """Amplitude of each tone's segment, by a least-squares sine fit."""
    skip = int(length * SETTLE_FRACTION)
    t = np.arange(skip, length) / rate
    result = []
    for i, f in enumerate(frequencies):
        segment = samples[i * length + skip : (i + 1) * length]
        basis = np.column_stack(
            [np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)]
        )
        (a, b, _), *_ = np.linalg.lstsq(basis, segment, rcond=None)
        result.append(math.hypot(a, b))
    return np.array(result)


def write_tones(path, frequencies, rate, length):
    t = np.arange(length) / rate
    tones = [np.sin(2 * np.pi * f * t) for f in frequencies]
    mono = np.rint(AMPLITUDE * np.concatenate(tones)).astype("<i2")
    stereo = np.column_stack([mono, mono]).ravel()
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(stereo.tobytes())
    return stereo.reshape(-1, 2).astype(float)


def read_frames(path):
    with wave.open(path, "rb") as source:
        data = source.readframes(source.getnframes())
    return np.frombuffer(data, dtype="<i2").reshape(-1, 2).astype(float)


def filter_file(library, source, destination):
    """One WAVFilterIIR call; its Samples= line is kept off our output."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 1)
    try:
        result = library.WAVFilterIIR(source, destination)
    finally:
        os.dup2(saved, 1)
        os.close(saved)
    if result != 999:
        sys.exit(f"WAVFilterIIR({source}) returned {result}")


def measure(library, rate, folder, extra):
    """Gains in dB on the log grid plus the extra frequency, sorted."""
    frequencies = np.sort(np.append(np.geomspace(20.0, 0.48 * rate, TONES), extra))
    length = int(TONE_SECONDS * rate)
    source = os.path.join(folder, f"tones-{rate}.wav")
    destination = os.path.join(folder, f"filtered-{rate}.wav")
    before = write_tones(source, frequencies, rate, length)
    filter_file(library, source, destination)
    after = read_frames(destination)
    gains = []
    for channel in range(2):
        gains.append(
            tone_amplitudes(after[:, channel], frequencies, rate, length)
            / tone_amplitudes(before[:, channel], frequencies, rate, length)
        )
    return frequencies, 20 * np.log10(np.mean(gains, axis=0))


def half_power_frequency(coefficients, rate):
    """Where the design's gain crosses -3.01 dB, by bisection."""
    low, high = 1.0, rate / 2 * 0.999
    for _ in range(60):
        middle = math.sqrt(low * high)
        if design_gain_db(coefficients, [middle], rate)[0] > HALF_POWER_DB:
            low = middle
        else:
            high = middle
    return math.sqrt(low * high)


def plot(results, coefficients, output):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, len(results), figsize=(11, 4.4), sharey=True)
    for ax, (rate, frequencies, measured, corner, corner_gain) in zip(axes, results):
        dense = np.geomspace(10.0, rate / 2 * 0.999, 600)
        ax.semilogx(dense, design_gain_db(coefficients, dense, rate), color="tab:blue",
                    label="Q30 design")
        ax.semilogx(frequencies, measured, "o", color="tab:orange", markersize=4,
                    label="measured through the library")
        ax.axhline(HALF_POWER_DB, color="grey", linewidth=0.8, linestyle=":")
        ax.axvline(corner, color="tab:red", linewidth=0.8, linestyle="--")
        ax.plot([corner], [HALF_POWER_DB], "s", color="tab:red", markersize=6,
                label=f"−3 dB point of the design: {corner:.0f} Hz\n(measured there: {corner_gain:.2f} dB)")
        ax.set_xlim(10, rate / 2)
        ax.set_ylim(-50, 3)
        ax.set_title(f"{rate} Hz sample rate")
        ax.set_xlabel("frequency (Hz)")
        ax.grid(True, which="both", linewidth=0.3)
        ax.legend(loc="lower left", fontsize=8)
    axes[0].set_ylabel("gain (dB)")
    figure.suptitle("WAVFilterIIR low-pass: magnitude response (cutoff 20/147 of the sample rate, Q 0.7071)")
    figure.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    figure.savefig(output, dpi=100, metadata={"Software": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library",
                        default=os.path.join(ROOT, "build", "src", "libquorvelwavfilteriir.so"))
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "frequency-response.png"))
    parser.add_argument("--no-plot", action="store_true", help="print the table only")
    args = parser.parse_args()

    library = ctypes.CDLL(os.path.abspath(args.library))
    library.WAVFilterIIR.argtypes = [ctypes.c_wchar_p, ctypes.c_wchar_p]
    library.WAVFilterIIR.restype = ctypes.c_int32
    coefficients = q30_coefficients()

    results = []
    worst = 0.0
    with tempfile.TemporaryDirectory() as folder:
        for rate in RATES:
            corner = half_power_frequency(coefficients, rate)
            frequencies, measured = measure(library, rate, folder, corner)
            design = design_gain_db(coefficients, frequencies, rate)
            passed = design > TOLERANCE_FLOOR_DB
            worst = max(worst, float(np.max(np.abs(measured - design)[passed])))
            corner_gain = float(measured[np.argmin(np.abs(frequencies - corner))])
            results.append((rate, frequencies, measured, corner, corner_gain))
            print(f"{rate} Hz: the design is at -3.01 dB at {corner:.1f} Hz; "
                  f"measured there: {corner_gain:.3f} dB")
            for f, m, d in zip(frequencies, measured, design):
                print(f"  {f:8.1f} Hz  measured {m:8.3f} dB  design {d:8.3f} dB")
    print(f"largest difference above {TOLERANCE_FLOOR_DB:.0f} dB: {worst:.4f} dB")
    if worst > TOLERANCE_DB:
        sys.exit(f"measured and design differ by {worst:.3f} dB (more than {TOLERANCE_DB} dB)")
    if not args.no_plot:
        plot(results, coefficients, args.output)
        print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
