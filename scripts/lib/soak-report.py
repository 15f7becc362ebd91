"""The long run's verdict and chart, from the CSV scripts/soak writes once a minute.

Usage: soak-report.py SOAK.csv CHART.png UNSENT_JOURNALS
Prints the figures and what failed; exits 1 when something did. CHART.png "-" draws no chart
(the verdict alone needs nothing beyond Python's own modules).
"""

import csv
import sys

# The limits the run is held to.
SETTLED_AFTER_MIN = 15  # start-up, tile cache filling: left out of the memory slope
MEMORY_SLOPE_MB_PER_H = 6.0
LAG_LIMIT_MS = 100.0
LAG_FROM_MIN = 3  # the first two minutes are start-up
# Descriptors and threads grow when, over the settled part of the run, a fitted line rises by
# more than this and the fewest of its last third exceed the most of its first third (a stream
# or a fetch open at the moment of reading moves neither much; a leak does not stop).
GROWTH_MARGIN = 2.0


def slope_per_hour(xs, ys):
    n = len(xs)
    mean_x = sum(xs) / n
    mean_y = sum(ys) / n
    sxx = sum((x - mean_x) ** 2 for x in xs)
    sxy = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    return 60.0 * sxy / sxx if sxx else 0.0


def main():
    rows = list(csv.DictReader(open(sys.argv[1], newline="")))
    chart = sys.argv[2]
    unsent = int(sys.argv[3])
    minute = [int(r["minute"]) for r in rows]
    col = {k: [float(r[k]) for r in rows] for k in rows[0] if k != "minute"}
    failures = []

    settled = [i for i, m in enumerate(minute) if m > SETTLED_AFTER_MIN]
    slope = slope_per_hour([minute[i] for i in settled], [col["rss_mb"][i] for i in settled])
    if slope > MEMORY_SLOPE_MB_PER_H:
        failures.append(
            f"memory grows by {slope:.1f} MB an hour after minute {SETTLED_AFTER_MIN} "
            f"(limit {MEMORY_SLOPE_MB_PER_H})")

    lags = [(m, lag) for m, lag in zip(minute, col["lag_max_ms"]) if m >= LAG_FROM_MIN]
    longest = max(lags, key=lambda p: p[1])
    over = [m for m, lag in lags if lag > LAG_LIMIT_MS]
    if over:
        failures.append(f"event-loop lags over {LAG_LIMIT_MS:.0f} ms in minutes {over}")

    hours = (minute[settled[-1]] - minute[settled[0]]) / 60.0 if settled else 0.0
    third = len(settled) // 3
    for key in ("descriptors", "threads"):
        if third == 0:
            continue
        values = [col[key][i] for i in settled]
        grown = slope_per_hour([minute[i] for i in settled], values) * hours
        if grown > GROWTH_MARGIN and min(values[-third:]) > max(values[:third]):
            failures.append(f"{key} grow by {grown:.1f} after minute {SETTLED_AFTER_MIN} "
                            f"(fitted; limit {GROWTH_MARGIN}), the fewest of the last third "
                            f"{min(values[-third:]):.0f} above the most of the first "
                            f"{max(values[:third]):.0f}")
    if unsent:
        failures.append(f"{unsent} journal(s) left unsent in log/")

    print(f"minutes: {len(rows)}")
    print(f"resident memory: {col['rss_mb'][0]:.0f} MB at minute 1, "
          f"{max(col['rss_mb']):.0f} MB at most, {col['rss_mb'][-1]:.0f} MB at the end")
    print(f"memory slope after minute {SETTLED_AFTER_MIN}: {slope:.2f} MB an hour")
    print(f"CPU: {sum(col['cpu_percent']) / len(rows):.2f} % of a core on average")
    print(f"longest event-loop lag after start-up: {longest[1]:.1f} ms (minute {longest[0]})")
    print(f"descriptors: {min(col['descriptors']):.0f}-{max(col['descriptors']):.0f}, "
          f"threads: {min(col['threads']):.0f}-{max(col['threads']):.0f}")
    print(f"tile cache: {col['tile_cache_mb'][-1]:.1f} MB; journals stored by the server: "
          f"{col['journals_stored'][-1]:.0f}; streamed to the two browsers: "
          f"{col['stream_kb'][-1] / 1024:.1f} MB")
    print("verdict: " + ("FAILED\n  " + "\n  ".join(failures) if failures else "passed"))
    if chart != "-":
        draw(chart, minute, col)
    return 1 if failures else 0


def draw(chart, minute, col):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(4, 1, figsize=(9, 10), sharex=True)
    axes[0].plot(minute, col["rss_mb"], color="tab:blue")
    axes[0].set_ylabel("resident MB")
    axes[1].plot(minute, col["cpu_percent"], color="tab:orange")
    axes[1].set_ylabel("CPU % of a core")
    axes[2].plot(minute, col["lag_max_ms"], color="tab:red")
    axes[2].axhline(LAG_LIMIT_MS, color="grey", linestyle="--", linewidth=0.8)
    axes[2].set_ylabel("longest lag ms")
    axes[3].plot(minute, col["descriptors"], label="descriptors")
    axes[3].plot(minute, col["threads"], label="threads")
    axes[3].set_ylabel("count")
    axes[3].legend(loc="upper left")
    axes[3].set_xlabel("minute")
    for ax in axes:
        ax.grid(True, linewidth=0.3)
    fig.suptitle("Skelvane soak: lyon-2000, web view with two streams, emulator restarted "
                 "every 20 min")
    fig.tight_layout()
    fig.savefig(chart, dpi=90)


if __name__ == "__main__":
    sys.exit(main())
