#!/usr/bin/env python3
"""Turns the benchmark runs in build/bench/ into report.md and report.svg.

Usage: bench-report.py <bench dir> [--readme README.md]

Each program has run several times (bench_<name>.run<N>.json). Noise from other work on the
machine only ever adds time, so every figure is the benchmark's quietest run (its shortest time),
and the range beside it spans all runs. dll.json, when there, holds the size of the Windows DLL as
the release archive ships it. The report opens with the footprint goals, each with its figure and
whether it is met. With --readme, the part of the README between the bench markers is replaced by
the summary tables.
"""

import glob
import json
import math
import os
import re
import subprocess
import sys
from datetime import datetime, timezone

README_BEGIN = "<!-- bench:begin -->"
README_END = "<!-- bench:end -->"


def load_runs(bench_dir):
    """{program: [run, ...]}, each run {"context": ..., "times": {name: ns}, "rows": {name: row}}."""
    programs = {}
    for path in sorted(glob.glob(os.path.join(bench_dir, "bench_*.run*.json"))):
        match = re.match(r"(bench_\w+)\.run(\d+)\.json$", os.path.basename(path))
        if not match:
            continue
        with open(path) as f:
            data = json.load(f)
        rows = {}
        for row in data.get("benchmarks", []):
            if row.get("run_type", "iteration") != "iteration" or row.get("error_occurred"):
                continue
            rows[row["run_name"]] = row
        times = {name: row["real_time"] for name, row in rows.items()}
        programs.setdefault(match.group(1), []).append(
            {"context": data.get("context", {}), "times": times, "rows": rows})
    return programs


class Figures:
    """Every benchmark's quietest run, with the range of its time over all runs."""

    def __init__(self, programs):
        self.times, self.rows, self.ranges, self.contexts = {}, {}, {}, {}
        self.run_counts = {}
        # The 1-minute load average as each run began (the benchmarks' own threads count in it).
        self.loads = []
        for program, runs in programs.items():
            self.contexts[program] = runs[0]["context"]
            self.loads += [run["context"].get("load_avg", [0])[0] for run in runs]
            self.run_counts[program] = len(runs)
            names = {name for run in runs for name in run["times"]}
            for name in names:
                seen = [run for run in runs if name in run["times"]]
                best = min(seen, key=lambda run: run["times"][name])
                self.times[name] = best["times"][name]
                self.rows[name] = best["rows"][name]
                times = [run["times"][name] for run in seen]
                self.ranges[name] = (min(times), max(times))

    def ns(self, name):
        return self.times.get(name)

    def span(self, name, scale=1):
        low, high = self.ranges.get(name, (None, None))
        return "–" if low is None else f"{fmt(low * scale)}–{fmt(high * scale)}"


def fmt(value):
    if value is None:
        return "–"
    if value >= 1000:
        return f"{value:,.0f}"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def ratio(a, b):
    return a / b if a is not None and b else None


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(out)


def unit_of(figures, name):
    row = figures.rows.get(name)
    return row["time_unit"] if row else "ns"


def codec_section(f, chart):
    rows = []
    decodes = sorted(n for n in f.times if n.startswith("codec/decode/"))
    for name in decodes:
        code = name[len("codec/decode/"):]
        ns, copy = f.ns(name), f.ns("codec/memcpy/" + code)
        budget = 3 * copy + 10 if copy is not None else None
        allocs = f.rows[name].get("allocs_per_call")
        ok = ns is not None and budget is not None and ns <= budget and allocs == 0
        rows.append([code, fmt(ns), f.span(name), fmt(copy), fmt(ratio(ns, copy)), fmt(budget),
                     "–" if allocs is None else f"{allocs:g}", "yes" if ok else "**no**"])
        chart.append(("codec decode " + code + " / memcpy", ratio(ns, copy)))
    text = ["## Codec: reply decodes beside memcpy of the same bytes", "",
            "ns per message. Budget: 3 × memcpy + 10 ns and no heap allocation "
            "(`allocs_per_call`, counted by the benchmark's own operator new).", "",
            table(["type", "decode ns", "range", "memcpy ns", "ratio", "budget ns",
                   "allocs/call", "within"], rows)]
    threaded = threaded_decodes(f, chart)
    if threaded:
        text += ["", threaded]
    storage = storage_rows(f)
    if storage:
        text += ["", "The per-call storage alone: a block held and given back, on several threads "
                 "at once (ns of each thread's wall and CPU time per call).", "",
                 table(["threads", "wall ns", "CPU ns", "1 thread's CPU rate ÷ this",
                        "allocs/call"], storage)]
    builds = sorted(n for n in f.times if n.startswith("codec/build/"))
    if builds:
        rows = []
        for name in builds:
            export = name.rsplit("/", 1)[1]
            ns, copy = f.ns(name), f.ns("codec/memcpy/" + export)
            rows.append([export, fmt(ns), f.span(name), fmt(copy), fmt(ratio(ns, copy))])
        text += ["", "Request builds, for comparison (ns per message):", "",
                 table(["export", "build ns", "range", "memcpy ns", "ratio"], rows)]
    return "\n".join(text)


def threaded_decodes(f, chart):
    """The largest replies decoded on several threads at once, beside memcpy on as many."""
    rows = []
    pattern = re.compile(r"codec/decode_mt/(0x[0-9a-f]+)/threads:(\d+)$")
    found = sorted((m.group(1), int(m.group(2))) for m in map(pattern.match, f.rows) if m)
    for code, threads in found:
        row = f.rows[f"codec/decode_mt/{code}/threads:{threads}"]
        one = f.rows.get(f"codec/decode_mt/{code}/threads:1", {})
        copy = f.rows.get(f"codec/memcpy_mt/{code}/threads:{threads}", {})
        rate, first = row.get("per_thread_rate"), one.get("per_thread_rate")
        cpu_scale = ratio(one.get("per_thread_cpu_rate"), row.get("per_thread_cpu_rate"))
        allocs, cpus = row.get("allocs_per_call"), row.get("cpus", 0)
        scale = ratio(first, rate)
        # Beyond the CPUs of the run the threads share them, and only the heap goal applies.
        scaled = threads > cpus or (scale is not None and scale <= 1.5)
        ok = allocs == 0 and scaled
        goal = "no heap" + (", ≤ 1.5 × one thread's time" if threads <= cpus else "")
        rows.append([code, threads, fmt(rate / 1e6 if rate else None),
                     fmt(copy.get("per_thread_rate", 0) / 1e6 or None), fmt(scale),
                     fmt(cpu_scale), "–" if allocs is None else f"{allocs:g}", goal,
                     "yes" if ok else "**no**"])
        if threads > 1 and threads <= cpus:
            chart.append((f"codec decode {code}, {threads} threads / 1 thread", scale))
    if not rows:
        return ""
    return "\n".join([
        "The largest replies on several threads at once (M decodes per second on each thread, "
        "memcpy of the same bytes on as many threads beside it). Goal: no heap allocation at "
        "any thread count, and up to the run's CPUs each thread within 1.5 × of one thread's "
        "time per decode. The rates are per second of each thread's wall time; the same ratio "
        "per second of the CPU time each thread was given leaves out what other work on the "
        "machine took from the run's CPUs (a line or lock that the threads shared would raise "
        "both).", "",
        table(["type", "threads", "decode M/s per thread", "memcpy M/s per thread",
               "1 thread's rate ÷ this", "the same in CPU time", "allocs/call", "goal", "met"],
              rows)])


def met(value, ok):
    return "**not measured**" if value is None else ("yes" if ok else "**no**")


def goals_section(f, dll):
    """Every footprint goal with its figure, its target and whether it is met."""
    rows = []
    stripped = dll.get("stripped_bytes") if dll else None
    rows.append(["stripped `tvmsg.dll`",
                 "build/win32, stripped as the archive" if dll else "(no Windows build)",
                 "–" if stripped is None else f"{stripped:,} bytes", "≤ 524,288 bytes (512 KiB)",
                 met(stripped, stripped is not None and stripped <= 524288)])
    for size in ("4k", "1m", "16m"):
        name = next((n for n in f.times if n.startswith(f"refresh/tvmsg/{size}")), None)
        parse = f"xml/tvmsg/{size}"
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
        own = f.ns(name) * scale[unit_of(f, name)] if name else None
        alone = f.ns(parse) * scale[unit_of(f, parse)] if f.ns(parse) is not None else None
        times = ratio(own, alone)
        rows.append([f"whole refresh, {size}", f"{name or f'refresh/tvmsg/{size}'} ÷ {parse}",
                     "–" if times is None else f"{times:.2f} ×", "≤ 4 × the parse",
                     met(times, times is not None and times <= 4)])
        row = f.rows.get(name, {}) if name else {}
        for counter, label, goal in (("peak_rss_per_doc_byte", "peak RSS", 4),
                                     ("retained_per_doc_byte", "memory held after", 1.5)):
            value = row.get(counter)
            rows.append([f"{label}, {size}", f"`{counter}`",
                         "–" if value is None else f"{value:.2f} B per document byte",
                         f"≤ {goal:g}", met(value, value is not None and value <= goal)])
            # For reading beside it: the same less the reference downloader's own copy of the
            # document, which it holds until its next fetch or FX. The goal is the row above.
            share = row.get(f"library_{counter.replace('_rss', '')}")
            if share is not None:
                rows.append([f"{label}, {size}, the library's own share",
                             f"`library_{counter.replace('_rss', '')}`",
                             f"{share:.2f} B per document byte",
                             f"(≤ {goal:g} for the process, the row above)", "–"])
    for size in ("4k", "1m", "16m"):
        own, tiny = f.ns(f"xml/tvmsg/{size}"), f.ns(f"xml/tinyxml2/{size}")
        faster = ratio(tiny, own)
        rows.append([f"XML parse, {size}", f"xml/tinyxml2/{size} ÷ xml/tvmsg/{size}",
                     "–" if faster is None else f"{faster:.2f} × faster", "≥ 1.5 × faster",
                     met(faster, faster is not None and faster >= 1.5)])
    heap = f.rows.get("xml/tvmsg/1m", {})
    count, bytes_ = heap.get("allocs_per_parse"), heap.get("heap_bytes_per_doc_byte")
    rows.append(["XML parse heap, 1m", "`allocs_per_parse`, `heap_bytes_per_doc_byte`",
                 "–" if count is None or bytes_ is None
                 else f"{count:,.0f} allocations, {bytes_:.2f} B/B",
                 "< 50,000 allocations and < 5.7 B/B (before)",
                 met(count, count is not None and bytes_ is not None and count < 50000
                     and bytes_ < 5.7)])
    pattern = re.compile(r"codec/decode_mt/(0x[0-9a-f]+)/threads:(\d+)$")
    found = sorted((m.group(1), int(m.group(2))) for m in map(pattern.match, f.rows) if m)
    for code in sorted({code for code, _ in found}):
        counts = [threads for c, threads in found if c == code]
        cpus = f.rows[f"codec/decode_mt/{code}/threads:{counts[0]}"].get("cpus", 0)

        def slowdown(kind, threads, counter="per_thread_rate"):
            one = f.rows.get(f"codec/{kind}/{code}/threads:1", {}).get(counter)
            return ratio(one, f.rows.get(f"codec/{kind}/{code}/threads:{threads}", {}).get(counter))

        scaled = [threads for threads in counts if 1 < threads <= cpus]
        worst = max((value for value in (slowdown("decode_mt", t) for t in scaled)
                     if value is not None), default=None)
        # Beside each: the same in CPU time, and memcpy's on as many threads, which tell a busy
        # machine from threads that get in each other's way.
        figure = "; ".join(f"{t}: {fmt(slowdown('decode_mt', t))} (CPU time "
                           f"{fmt(slowdown('decode_mt', t, 'per_thread_cpu_rate'))}, memcpy "
                           f"{fmt(slowdown('memcpy_mt', t))})" for t in scaled)
        rows.append([f"`OUDPMR` {code} on up to {cpus:g} CPUs",
                     f"codec/decode_mt/{code}: 1 thread's rate ÷ N threads'", figure or "–",
                     "each ≤ 1.5", met(worst, worst is not None and worst <= 1.5)])
        allocs = [f.rows[f"codec/decode_mt/{code}/threads:{threads}"].get("allocs_per_call")
                  for threads in counts]
        most = max((a for a in allocs if a is not None), default=None)
        rows.append([f"`OUDPMR` {code} heap", f"`allocs_per_call` on {', '.join(map(str, counts))}"
                     " threads", "–" if most is None else f"at most {most:g}",
                     "0 at every count (up to 64)",
                     met(most, most == 0 and counts and max(counts) >= 64)])
    long_, copy = f.ns("codec/decode/0x1742/long"), f.ns("codec/memcpy/0x1742/long")
    budget = 3 * copy + 10 if copy is not None else None
    rows.append(["`0x1742`, 19 entries of 16 items", "codec/decode/0x1742/long",
                 "–" if long_ is None else f"{fmt(long_)} ns",
                 "–" if budget is None else f"≤ {fmt(budget)} ns (3 × memcpy {fmt(copy)} + 10)",
                 met(long_, long_ is not None and budget is not None and long_ <= budget)])
    return "\n".join(["## Footprint goals", "",
                      "Each figure is the quietest of the runs (see the sections below for the "
                      "ranges); the machine's load is in the header.", "",
                      table(["goal", "benchmark", "figure", "target", "met"], rows)])


def storage_rows(f):
    pattern = re.compile(r"codec/storage_mt/threads:(\d+)$")
    found = sorted(int(m.group(1)) for m in map(pattern.match, f.rows) if m)
    one = f.rows.get("codec/storage_mt/threads:1", {}).get("per_thread_cpu_rate")
    rows = []
    for threads in found:
        row = f.rows[f"codec/storage_mt/threads:{threads}"]
        wall, cpu = row.get("per_thread_rate"), row.get("per_thread_cpu_rate")
        allocs = row.get("allocs_per_call")
        rows.append([threads, fmt(1e9 / wall if wall else None), fmt(1e9 / cpu if cpu else None),
                     fmt(ratio(one, cpu)), "–" if allocs is None else f"{allocs:g}"])
    return rows


def allocations(row):
    allocs, heap = row.get("allocs_per_parse"), row.get("heap_bytes_per_doc_byte")
    if allocs is None or heap is None:
        return "–"
    return f"{allocs:,.0f} allocations, {heap:.2f} B/B"


def xml_section(f, chart):
    rows = []
    for size in ("4k", "1m", "16m"):
        own = f.ns(f"xml/tvmsg/{size}")
        if own is None:
            continue
        pugi, tiny = f.ns(f"xml/pugixml/{size}"), f.ns(f"xml/tinyxml2/{size}")
        unit = unit_of(f, f"xml/tvmsg/{size}")
        rows.append([size, f"{fmt(own)} {unit}", f.span(f"xml/tvmsg/{size}"),
                     f"{fmt(pugi)} {unit}", f"{fmt(tiny)} {unit}", fmt(ratio(own, pugi)),
                     fmt(ratio(own, tiny)), allocations(f.rows[f"xml/tvmsg/{size}"]),
                     "yes" if tiny and own * 1.5 <= tiny else "**no**"])
        chart.append((f"xml {size} / pugixml", ratio(own, pugi)))
        chart.append((f"xml {size} / tinyxml2", ratio(own, tiny)))
    if not rows:
        return ""
    return "\n".join(["## XML: parsing a server-group document", "",
                      "Time per parse; the ratios are tvmsg's time over the peer's. tvmsg's heap "
                      "use per parse: allocations, and the most bytes held at once per document "
                      "byte. Goal: at least 1.5 × faster than tinyxml2.", "",
                      table(["document", "tvmsg", "range", "pugixml", "tinyxml2",
                             "vs pugixml", "vs tinyxml2", "tvmsg heap", "≥ 1.5 × tinyxml2"],
                            rows)])


def refresh_section(f, chart):
    rows = []
    for size in ("4k", "1m", "16m"):
        name = next((n for n in f.times if n.startswith(f"refresh/tvmsg/{size}")), None)
        if name is None:
            continue
        own, parse = f.ns(name), f.ns(f"xml/tvmsg/{size}")
        unit = unit_of(f, name)
        # The parse runs in microseconds, the refresh in milliseconds.
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}
        own_ms = own * scale.get(unit, 1.0) if own is not None else None
        parse_ms = (parse * scale.get(unit_of(f, f"xml/tvmsg/{size}"), 1.0)
                    if parse is not None else None)
        times = ratio(own_ms, parse_ms)
        row = f.rows[name]
        peak, kept = row.get("peak_rss_per_doc_byte"), row.get("retained_per_doc_byte")

        def within(value, goal):
            return "–" if value is None else f"{value:.2f} ({'yes' if value <= goal else '**no**'})"

        rows.append([size, f"{fmt(own_ms)} ms", f.span(name), f"{fmt(parse_ms)} ms",
                     within(times, 4), within(peak, 4), within(kept, 1.5)])
        chart.append((f"refresh {size} / parse", times))
    if not rows:
        return ""
    return "\n".join([
        "## Refresh: LSG to OnGroupsUpdated through the library and the reference downloader", "",
        "Time per refresh beside the parse alone (`xml/tvmsg`); the process's resident memory "
        "per document byte: its peak during the refresh and what it still holds once the refresh "
        "has ended, over what it held before LSG. Goals: at most 4 × the parse, a peak of at most "
        "4 and at most 1.5 held.", "",
        table(["document", "refresh", "range", "parse", "× parse (≤ 4)", "peak (≤ 4)",
               "held (≤ 1.5)"], rows)])


def crypto_section(f, chart):
    rows = []
    for op in ("encrypt_1m", "decrypt_1m", "key_schedule"):
        own, peer = f.ns(f"blowfish/tvmsg/{op}"), f.ns(f"blowfish/openssl/{op}")
        if own is None:
            continue
        unit = unit_of(f, f"blowfish/tvmsg/{op}")
        rows.append([op, f"{fmt(own)} {unit}", f.span(f"blowfish/tvmsg/{op}"),
                     f"{fmt(peer)} {unit}", fmt(ratio(own, peer))])
        chart.append((f"blowfish {op} / OpenSSL", ratio(own, peer)))
    others = [[name, f"{fmt(f.ns(name))} {unit_of(f, name)}", f.span(name)]
              for name in sorted(f.times)
              if name.startswith("base32/") or name.startswith("cache/")]
    if not rows and not others:
        return ""
    text = ["## Blowfish beside OpenSSL", "",
            "Time per operation; the ratio is tvmsg's time over OpenSSL's.", "",
            table(["operation", "tvmsg", "range", "OpenSSL", "ratio"], rows)]
    if others:
        text += ["", "Base32 and the cache file (no peer):", "",
                 table(["benchmark", "time", "range"], others)]
    return "\n".join(text)


def psgbf_section(f, chart):
    rows = []
    for threads in (1, 2, 4, 8):
        own = f"psgbf/tvmsg/real_time/threads:{threads}"
        peer = f"psgbf/reference/real_time/threads:{threads}"
        if own not in f.rows or peer not in f.rows:
            continue
        # Google Benchmark's real time of a threaded run is the wall time over all calls.
        own_rate = f.rows[own].get("items_per_second", 0) / 1e6
        peer_rate = f.rows[peer].get("items_per_second", 0) / 1e6
        per_call = f.ns(own) * threads
        if threads == 1:
            target = "≤ 10 ns: " + ("yes" if per_call <= 10 else "**no**")
        elif threads == 8:
            target = "≥ reference: " + ("yes" if own_rate >= peer_rate else "**no**")
        else:
            target = ""
        rows.append([threads, fmt(per_call), f.span(own, threads),
                     fmt(f.ns(peer) * threads), f"{own_rate:.0f}", f"{peer_rate:.0f}",
                     fmt(ratio(own_rate, peer_rate)), target])
        # As time per call: tvmsg's over the reference's.
        chart.append((f"PSGBF, {threads} thread{'s' if threads > 1 else ''} / reference",
                      ratio(peer_rate, own_rate)))
    if not rows:
        return ""
    return "\n".join([
        "## PSGBF beside a reference of locks and a map", "",
        "ns per call on each thread, and calls per second over all threads (millions). The "
        "reference is the same work with a lock around a map lookup and a lock around the list, "
        "each thread on its own, uncontended.", "",
        table(["threads", "tvmsg ns/call", "range", "reference ns/call", "tvmsg M/s",
               "reference M/s", "throughput ratio", "target"], rows)])


def compiler_text(bench_dir):
    cache = os.path.join(os.path.dirname(os.path.abspath(bench_dir)), "release", "CMakeCache.txt")
    compiler = "c++"
    if os.path.exists(cache):
        with open(cache) as f:
            for line in f:
                if line.startswith("CMAKE_CXX_COMPILER:"):
                    compiler = line.split("=", 1)[1].strip()
    try:
        version = subprocess.run([compiler, "--version"], capture_output=True, text=True,
                                 check=False).stdout.splitlines()[0]
    except (OSError, IndexError):
        version = compiler
    return version + ", CMake Release (-O3)"


def machine_text(figures):
    model = "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    context = next(iter(figures.contexts.values()), {})
    loads = figures.loads
    return (f"{model}, {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} "
            f"MHz, load average {min(loads, default=0):.1f}–{max(loads, default=0):.1f} "
            "(the machine is shared)")


def svg_chart(bars):
    """Horizontal bars of tvmsg's time over its peer's, on a log scale around 1."""
    bars = [(label, value) for label, value in bars if value]
    if not bars:
        return '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>\n'
    left, width, bar, gap, top = 330, 460, 14, 4, 40
    low = min(min(v for _, v in bars), 0.5)
    high = max(max(v for _, v in bars), 2.0)
    span = math.log10(high) - math.log10(low)

    def x(value):
        return left + (math.log10(value) - math.log10(low)) / span * width

    height = top + len(bars) * (bar + gap) + 40
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 60}" '
           f'height="{height}" font-family="sans-serif" font-size="11">',
           '<rect width="100%" height="100%" fill="white"/>',
           f'<text x="{left}" y="18" font-size="13">tvmsg time ÷ peer time (log scale; '
           'left of 1 is faster)</text>']
    for tick in (0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100):
        if low <= tick <= high:
            colour = "#444" if tick == 1 else "#ddd"
            out.append(f'<line x1="{x(tick):.1f}" y1="{top - 8}" x2="{x(tick):.1f}" '
                       f'y2="{height - 30}" stroke="{colour}"/>')
            out.append(f'<text x="{x(tick):.1f}" y="{height - 14}" text-anchor="middle">'
                       f'{tick:g}</text>')
    for i, (label, value) in enumerate(bars):
        y = top + i * (bar + gap)
        start, end = sorted((x(1), x(value)))
        colour = "#3a7" if value <= 1 else "#c63"
        out.append(f'<text x="{left - 6}" y="{y + bar - 3}" text-anchor="end">{label}</text>')
        out.append(f'<rect x="{start:.1f}" y="{y}" width="{max(end - start, 1):.1f}" '
                   f'height="{bar}" fill="{colour}"/>')
        out.append(f'<text x="{max(x(value), x(1)) + 4:.1f}" y="{y + bar - 3}">{value:.2f}'
                   '</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench_dir = sys.argv[1]
    readme = sys.argv[sys.argv.index("--readme") + 1] if "--readme" in sys.argv else None
    programs = load_runs(bench_dir)
    if not programs:
        sys.exit(f"no runs in {bench_dir}")
    figures = Figures(programs)
    dll = None
    if os.path.exists(os.path.join(bench_dir, "dll.json")):
        with open(os.path.join(bench_dir, "dll.json")) as f:
            dll = json.load(f)
    chart = []
    sections = [s for s in (goals_section(figures, dll), codec_section(figures, chart),
                            psgbf_section(figures, chart), xml_section(figures, chart),
                            refresh_section(figures, chart), crypto_section(figures, chart)) if s]
    runs = ", ".join(f"{p} {n}" for p, n in sorted(figures.run_counts.items()))
    header = ["# tvmsg benchmarks", "",
              f"- When: {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}",
              f"- Machine: {machine_text(figures)}",
              f"- Compiler: {compiler_text(bench_dir)}",
              f"- Runs per program: {runs}, pinned with taskset; every figure is the quietest of "
              "its runs (the shortest time), the range spans them all.", ""]
    report = "\n".join(header) + "\n" + "\n\n".join(sections) + "\n\n![ratios](report.svg)\n"
    with open(os.path.join(bench_dir, "report.md"), "w") as f:
        f.write(report)
    with open(os.path.join(bench_dir, "report.svg"), "w") as f:
        f.write(svg_chart(chart))
    print(f"wrote {os.path.join(bench_dir, 'report.md')} and report.svg")
    if readme:
        with open(readme) as f:
            text = f.read()
        begin, end = text.find(README_BEGIN), text.find(README_END)
        if begin < 0 or end < begin:
            sys.exit(f"{readme} has no {README_BEGIN} ... {README_END} section")
        # The summary leaves out the request builds, which have no target of their own.
        summary = [re.sub(r"\n\nRequest builds.*?(?=\n\n|\Z)", "", s, flags=re.S)
                   for s in sections]
        body = "\n".join(header[2:5]) + "\n\n" + "\n\n".join(
            re.sub(r"^## ", "### ", s, flags=re.M) for s in summary) + "\n"
        text = text[:begin + len(README_BEGIN)] + "\n" + body + text[end:]
        with open(readme, "w") as f:
            f.write(text)
        print(f"updated {readme}")


if __name__ == "__main__":
    main()
