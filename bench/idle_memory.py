#!/usr/bin/env python3
"""Idle memory of Kojenwacht-WebApp beside a lean floor.

Each round starts the web app over an empty sandbox root, waits until it
answers /api/health and reads its resident size (RSS) and proportional share
(PSS) from /proc/PID/smaps_rollup, and the same of the floor program (libstdc++
and SQLite only, one open database, waiting on stdin) in the same round. It
prints min/median/max of both and of their ratio, and the shared objects the
idle server maps.

Targets are reported, never enforced: the exit status is non-zero only when
the setup is broken.

  bench/idle_memory.py [--build-dir build] [--rounds 5] [--smoke]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

from loopback_bench import SetupError, require_programs, free_port, sandbox_env, spread, stop

TARGET_IDLE_RSS_KIB = 10 * 1024


def answers(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/health", timeout=1.0) as reply:
            reply.read()
            return reply.status == 200
    except (urllib.error.URLError, OSError):
        return False


def rollup(pid):
    """RSS and PSS in KiB."""
    values = {}
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("Rss:", "Pss:"):
            values[parts[0][:-1]] = int(parts[1])
    return values["Rss"], values["Pss"]


def shared_objects(pid):
    found = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        path = line.split()[-1]
        if ".so" in path:
            found.add(os.path.basename(path))
    return sorted(found)


def measure_webapp(webapp, work, round_number):
    root = work / f"round-{round_number}"
    (root / "root").mkdir(parents=True)
    (root / "static").mkdir()
    (root / "static" / "index.html").write_text("<!doctype html><title>Kojenwacht</title>\n")
    env = sandbox_env(root, f"kojenwacht-idle-{os.getpid()}-{round_number}", root / "static")
    port = free_port()
    with open(root / "webapp.out", "wb") as log:
        web = subprocess.Popen([str(webapp), "--port", str(port), "--no-browser"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 20
        while not answers(port):
            if web.poll() is not None or time.monotonic() > deadline:
                raise SetupError("Kojenwacht-WebApp antwortet nicht auf /api/health:\n" +
                                 (root / "webapp.out").read_text(errors="replace"))
            time.sleep(0.05)
        return rollup(web.pid), shared_objects(web.pid)
    finally:
        stop(web)


def measure_floor(floor):
    process = subprocess.Popen([str(floor)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if process.stdout.readline() != b"bereit\n":
            raise SetupError(f"{floor} meldet sich nicht bereit.")
        return rollup(process.pid)
    finally:
        process.stdin.close()
        process.wait(timeout=10)


def mib(kib):
    return f"{kib / 1024:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(Path(__file__).resolve().parent.parent / "build"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--smoke", action="store_true", help="drei Runden: prüft nur, dass alles läuft")
    args = parser.parse_args()
    if args.smoke:
        args.rounds = 3
    if args.rounds < 3:
        raise SetupError("Mindestens drei Runden.")

    build = Path(args.build_dir)
    webapp = build / "bin" / "Kojenwacht-WebApp"
    floor = build / "bin" / "bench" / "bench_lean_floor_idle"
    require_programs(build, *(webapp, floor))

    work = Path(tempfile.mkdtemp(prefix="kojenwacht-idle-"))
    rows = {"web_rss": [], "web_pss": [], "floor_rss": [], "floor_pss": [], "rss_ratio": [],
            "pss_ratio": []}
    objects = []
    for number in range(args.rounds):
        # Alternating the order keeps a warm page cache from favouring one side.
        if number % 2 == 0:
            (web_rss, web_pss), objects = measure_webapp(webapp, work, number)
            floor_rss, floor_pss = measure_floor(floor)
        else:
            floor_rss, floor_pss = measure_floor(floor)
            (web_rss, web_pss), objects = measure_webapp(webapp, work, number)
        rows["web_rss"].append(web_rss)
        rows["web_pss"].append(web_pss)
        rows["floor_rss"].append(floor_rss)
        rows["floor_pss"].append(floor_pss)
        rows["rss_ratio"].append(web_rss / floor_rss)
        rows["pss_ratio"].append(web_pss / floor_pss)

    print(f"Leerlauf von Kojenwacht-WebApp, {args.rounds} Runden (min / Median / max)")
    labels = [("web_rss", "RSS Web-App (MiB)"), ("web_pss", "PSS Web-App (MiB)"),
              ("floor_rss", "RSS Boden (MiB)"), ("floor_pss", "PSS Boden (MiB)")]
    for key, label in labels:
        low, mid, high = spread(rows[key])
        print(f"  {label:<20} {mib(low):>7} {mib(mid):>7} {mib(high):>7}")
    for key, label in [("rss_ratio", "RSS / Boden"), ("pss_ratio", "PSS / Boden")]:
        low, mid, high = spread(rows[key])
        print(f"  {label:<20} {low:>7.2f} {mid:>7.2f} {high:>7.2f}")
    worst = max(rows["web_rss"])
    print(f"  Ziel RSS <= {mib(TARGET_IDLE_RSS_KIB)} MiB: "
          f"{'erreicht' if worst <= TARGET_IDLE_RSS_KIB else 'VERFEHLT'}")
    print(f"  Gemeinsame Objekte ({len(objects)}): {', '.join(objects)}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except SetupError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
