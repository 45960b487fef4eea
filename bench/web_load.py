#!/usr/bin/env python3
"""Load benchmark of Kojenwacht-WebApp on loopback.

One run measures, with wrk and one new connection per request, in rounds:
  - a small static file of Kojenwacht-WebApp beside the same file from nginx
    (keepalive off) with two and with four wrk threads,
  - GET /api/state with seeded bookings at few and at many connections, beside
    GET /api/health at many with the same wrk threads, when the route answers 200,
and then the file from Python's http.server.ThreadingHTTPServer and a longer
run of many concurrent clients that must lose no request. Each ratio is
given as min/median/max over the rounds.

Targets are reported, never enforced: the exit status is non-zero only when
the setup is broken (a tool or program missing, a server that does not start
or stops serving).

  bench/web_load.py [--build-dir build] [--seconds 10] [--soak-seconds 30] [--smoke]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

from loopback_bench import SetupError, require_programs, free_port, sandbox_env, spread, stop

ASSET = "assets/bench.css"
# About the size of a small stylesheet of the front-end.
ASSET_TEXT = ("body { margin: 0; font-family: sans-serif; }\n" * 24)[:1024]

TARGET_NGINX_RATIO = 1.0
TARGET_PYTHON_RATIO = 10.0
TARGET_STATE_P99_MS = 5.0
TARGET_STATE_TO_HEALTH_P99 = 4.0
TARGET_COMPACT_BYTES = 1200

REPORT_LUA = r"""
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "WRK-JSON {\"requests\": %d, \"duration_us\": %d, \"connect\": %d, \"read\": %d, " ..
    "\"write\": %d, \"status\": %d, \"timeout\": %d, \"p50\": %d, \"p75\": %d, " ..
    "\"p90\": %d, \"p99\": %d, \"max\": %d}\n",
    summary.requests, summary.duration, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(75), latency:percentile(90),
    latency:percentile(99), latency.max))
end
"""

# http.server keeps the socketserver backlog of 5, which turns a burst of
# connections into SYN retries of a second and more; the floor gets the same
# backlog as nginx so it is judged on serving, not on its queue.
PYTHON_SERVER = r"""
import functools, http.server, sys
class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 511
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[2])
Server(("127.0.0.1", int(sys.argv[1])), handler).serve_forever()
"""

NGINX_CONF = """daemon off;
worker_processes {workers};
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log {prefix}/access.log;
  keepalive_timeout 0;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  types {{ text/css css; text/html html; }}
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
"""


def get_status(port, path, limit=2.0):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=limit) as reply:
            reply.read()
            return reply.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


def wait_until_serving(port, path, process, what, limit=20.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SetupError(f"{what} ist beim Start beendet worden (Status {process.returncode}).")
        if get_status(port, path, 1.0) == 200:
            return
        time.sleep(0.05)
    raise SetupError(f"{what} antwortet nicht auf {path}.")


class Servers:
    """Every process this run starts, ended again in reverse order."""

    def __init__(self):
        self.processes = []

    def start(self, argv, log_path, env=None):
        log = open(log_path, "wb")
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                   start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.processes):
            stop(process)


def process_tree(pid):
    """pid and its direct children (nginx's workers)."""
    pids = [pid]
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                pids.append(int(entry.name))
    return pids


def cpu_seconds(pids):
    """User and system time of the processes, all their threads included."""
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def run_wrk(args, work, url, threads, connections, seconds, server_pid):
    command = ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
               "--latency", "-H", "Connection: close",
               "-s", str(work / "report.lua"), url]
    # CPU time per request says more than the rate on a machine that is busy
    # with other work.
    pids = process_tree(server_pid)
    cpu_before = cpu_seconds(pids)
    done = subprocess.run(command, capture_output=True, text=True, timeout=seconds + 60)
    cpu_used = cpu_seconds(pids) - cpu_before
    if args.verbose:
        print(done.stdout, end="")
    for line in done.stdout.splitlines():
        if line.startswith("WRK-JSON "):
            result = json.loads(line[len("WRK-JSON "):])
            result["rps"] = result["requests"] / max(result["duration_us"], 1) * 1e6
            result["errors"] = sum(result[k] for k in ("connect", "read", "write", "timeout"))
            result["cpu_us"] = cpu_used / max(result["requests"], 1) * 1e6
            return result
    raise SetupError(f"wrk lieferte kein Ergebnis für {url}:\n{done.stdout}{done.stderr}")


def ms(microseconds):
    return f"{microseconds / 1000:.2f}"


def print_table(rows):
    head = ("Messung", "Anfr./s", "p50 ms", "p75 ms", "p90 ms", "p99 ms", "max ms", "Fehler",
            "Status>399", "CPU µs/Anfr.")
    lines = [head]
    for name, r in rows:
        lines.append((name, f"{r['rps']:.0f}", ms(r["p50"]), ms(r["p75"]), ms(r["p90"]),
                      ms(r["p99"]), ms(r["max"]), str(r["errors"]), str(r["status"]),
                      f"{r['cpu_us']:.0f}"))
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    for n, line in enumerate(lines):
        print("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                        for i, cell in enumerate(line)))
        if n == 0:
            print("  ".join("-" * w for w in widths))


def verdict(ok):
    return "erreicht" if ok else "VERFEHLT"


def rss_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise SetupError(f"Kein VmRSS für Prozess {pid}.")


def body_bytes(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=60) as reply:
        return len(reply.read())


def memory_rounds(args, work, webapp, seeder, servers, base_env):
    """Per round a fresh server over many bookings: RSS idle, RSS after the
    many-connection load on the state route; the floor is 3 x idle + the
    document's size. Also the compact document's bytes per booking."""
    root = work / "many"
    root.mkdir()
    env = sandbox_env(root, f"kojenwacht-load-many-{os.getpid()}", base=base_env)
    (root / "root").mkdir()
    seeded = subprocess.run([str(seeder), str(args.rss_bookings)], env=env, capture_output=True,
                            text=True, timeout=600)
    if seeded.returncode != 0:
        raise SetupError(f"Anlegen der Buchungen gescheitert:\n{seeded.stderr}")
    rounds = []
    for _ in range(args.rounds):
        port = free_port()
        web = servers.start([str(webapp), "--port", str(port), "--no-browser"],
                            root / "webapp.out", env)
        wait_until_serving(port, "/api/health", web, "Kojenwacht-WebApp")
        idle = rss_kib(web.pid)
        full = body_bytes(port, "/api/state")
        compact = body_bytes(port, "/api/state?form=compact")
        run_wrk(args, work, f"http://127.0.0.1:{port}/api/state", args.threads, args.connections,
                args.seconds, web.pid)
        loaded = rss_kib(web.pid)
        web.send_signal(signal.SIGTERM)
        web.wait(timeout=30)
        rounds.append({"idle": idle, "loaded": loaded, "full": full, "compact": compact,
                       "ratio": loaded / (3 * idle + full / 1024)})
    return rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(Path(__file__).resolve().parent.parent / "build"))
    parser.add_argument("--seconds", type=int, default=10, help="Dauer jeder Messung")
    parser.add_argument("--soak-seconds", type=int, default=30, help="Dauer der Dauerlast")
    parser.add_argument("--soak-clients", type=int, default=200)
    parser.add_argument("--threads", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--client-threads", type=int, default=min(8, os.cpu_count() or 1),
                        help="wrk-Threads für GET /api/state und /api/health bei vielen Verbindungen")
    parser.add_argument("--state-connections", type=int, default=2)
    parser.add_argument("--bookings", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3, help="Runden der Vergleichsmessungen")
    parser.add_argument("--rss-bookings", type=int, default=2000,
                        help="Buchungen der Speichermessung")
    parser.add_argument("--smoke", action="store_true",
                        help="je eine Sekunde, zwei Sekunden Dauerlast: prüft nur, dass alles läuft")
    parser.add_argument("--verbose", action="store_true", help="die Ausgabe von wrk zeigen")
    args = parser.parse_args()
    if args.smoke:
        args.seconds, args.soak_seconds, args.rounds, args.rss_bookings = 1, 2, 1, 200

    build = Path(args.build_dir)
    webapp = build / "bin" / "Kojenwacht-WebApp"
    seeder = build / "bin" / "bench" / "bench_seed_bookings"
    require_programs(build, *(webapp, seeder))
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None and not Path("/usr/sbin", tool).exists():
            raise SetupError(f"{tool} fehlt; scripts/setup installiert es.")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"

    servers = Servers()
    work = Path(tempfile.mkdtemp(prefix="kojenwacht-load-"))
    try:
        # nginx workers may run as another user: the files must be readable.
        work.chmod(0o755)
        static = work / "static"
        (static / "assets").mkdir(parents=True)
        (static / "index.html").write_text("<!doctype html><title>Kojenwacht</title>\n")
        (static / ASSET).write_text(ASSET_TEXT)
        (work / "report.lua").write_text(REPORT_LUA)

        env = sandbox_env(work, f"kojenwacht-load-{os.getpid()}", static)
        (work / "root").mkdir()
        seeded = subprocess.run([str(seeder), str(args.bookings)], env=env, capture_output=True,
                                text=True, timeout=300)
        if seeded.returncode != 0:
            raise SetupError(f"Anlegen der Buchungen gescheitert:\n{seeded.stderr}")

        web_port, nginx_port, python_port = free_port(), free_port(), free_port()
        web = servers.start([str(webapp), "--port", str(web_port), "--no-browser"],
                            work / "webapp.out", env)
        wait_until_serving(web_port, "/api/health", web, "Kojenwacht-WebApp")

        prefix = work / "nginx"
        prefix.mkdir()
        (prefix / "nginx.conf").write_text(NGINX_CONF.format(
            workers="auto", prefix=prefix, port=nginx_port, root=static))
        ngx = servers.start([nginx, "-p", str(prefix), "-c", str(prefix / "nginx.conf"),
                             "-e", str(prefix / "error.log")], prefix / "stderr.log")
        wait_until_serving(nginx_port, "/" + ASSET, ngx, "nginx")

        py = servers.start([sys.executable, "-c", PYTHON_SERVER, str(python_port), str(static)],
                           work / "python.log")
        wait_until_serving(python_port, "/" + ASSET, py, "Python http.server")

        print(f"wrk: {args.connections} Verbindungen, {args.seconds} s je Messung, jede Anfrage "
              f"auf neuer Verbindung (Connection: close), {args.rounds} Runden")
        print(f"Rechner: {os.cpu_count()} Kerne\n")

        pids = {web_port: web.pid, nginx_port: ngx.pid, python_port: py.pid}

        def measure(port, path, connections=args.connections, threads=args.threads,
                    seconds=args.seconds):
            return run_wrk(args, work, f"http://127.0.0.1:{port}{path}", min(threads, connections),
                           connections, seconds, pids[port])

        state_status = get_status(web_port, "/api/state", 30.0)
        ratios = {}  # name -> one figure per round

        def note(name, value):
            ratios.setdefault(name, []).append(value)

        rows = []
        for round_number in range(1, args.rounds + 1):
            # Each figure is judged against a floor measured right beside it.
            for threads in (2, 4):
                own = measure(web_port, "/" + ASSET, threads=threads)
                floor = measure(nginx_port, "/" + ASSET, threads=threads)
                rows.append((f"R{round_number} Kojenwacht statische Datei (-t{threads})", own))
                rows.append((f"R{round_number} nginx statische Datei (-t{threads})", floor))
                note(f"statische Datei Kojenwacht/nginx Anfr./s, -t{threads}",
                     own["rps"] / floor["rps"])
            if state_status == 200:
                few = measure(web_port, "/api/state", args.state_connections)
                # A 0.8 MB answer keeps a wrk thread busy for a while: with
                # too few of them the client, not the server, sets the pace.
                # The floor gets the same client, right beside it.
                health = measure(web_port, "/api/health", threads=args.client_threads)
                rows.append((f"R{round_number} Kojenwacht GET /api/health "
                             f"(-t{args.client_threads})", health))
                many = measure(web_port, "/api/state", threads=args.client_threads)
                rows.append((f"R{round_number} Kojenwacht GET /api/state ({args.bookings} Buchungen, "
                             f"{args.state_connections} Verb.)", few))
                rows.append((f"R{round_number} Kojenwacht GET /api/state ({args.bookings} Buchungen, "
                             f"{args.connections} Verb., -t{args.client_threads})", many))
                note(f"GET /api/state p99 ms, {args.state_connections} Verb.", few["p99"] / 1000)
                note(f"GET /api/state p99 / /api/health p99, {args.connections} Verb.",
                     many["p99"] / max(health["p99"], 1))
            if web.poll() is not None:
                raise SetupError("Kojenwacht-WebApp hat sich während der Messung beendet.")
        python_floor = measure(python_port, "/" + ASSET)
        rows.append(("Python-Server statische Datei", python_floor))

        soak = measure(web_port, "/api/health", args.soak_clients,
                       max(args.threads, 1), args.soak_seconds)
        soak_lost = soak["errors"] + soak["status"]
        still_serving = web.poll() is None and get_status(web_port, "/api/health") == 200
        rows.append((f"Dauerlast {args.soak_clients} Clients, {args.soak_seconds} s", soak))

        memory = memory_rounds(args, work, webapp, seeder, servers, env)

        print_table(rows)
        print()
        last_static = [r for name, r in rows if name.startswith(f"R{args.rounds} Kojenwacht statische")]
        to_python = last_static[-1]["rps"] / python_floor["rps"]
        print(f"Verhältnis statische Datei Kojenwacht/Python: {to_python:6.2f}  "
              f"(Ziel >= {TARGET_PYTHON_RATIO}: {verdict(to_python >= TARGET_PYTHON_RATIO)})")
        targets = {
            "statische Datei Kojenwacht/nginx Anfr./s, -t2": (">=", TARGET_NGINX_RATIO),
            "statische Datei Kojenwacht/nginx Anfr./s, -t4": (">=", TARGET_NGINX_RATIO),
            f"GET /api/state p99 ms, {args.state_connections} Verb.": ("<=", TARGET_STATE_P99_MS),
            f"GET /api/state p99 / /api/health p99, {args.connections} Verb.":
                ("<=", TARGET_STATE_TO_HEALTH_P99),
        }
        for name, values in ratios.items():
            ordered = sorted(values)
            median = spread(values)[1]
            sense, target = targets[name]
            reached = median >= target if sense == ">=" else median <= target
            print(f"{name}: min {ordered[0]:.2f}  Median {median:.2f}  max {ordered[-1]:.2f}  "
                  f"(Ziel Median {sense} {target}: {verdict(reached)})")
        per_booking = spread([m["compact"] / args.rss_bookings for m in memory])
        print(f"Kompakter Zustand je Buchung ({args.rss_bookings} Buchungen, ganzes Dokument): "
              f"min {per_booking[0]:.0f}  Median {per_booking[1]:.0f}  max {per_booking[2]:.0f} Bytes "
              f"(voll {memory[0]['full'] / args.rss_bookings:.0f}; Ziel Median <= "
              f"{TARGET_COMPACT_BYTES}: {verdict(per_booking[1] <= TARGET_COMPACT_BYTES)})")
        for m in memory:
            print(f"  RSS leer {m['idle'] / 1024:.1f} MB, nach Last {m['loaded'] / 1024:.1f} MB, "
                  f"Dokument {m['full'] / 1048576:.2f} MB")
        rss = spread([m["ratio"] for m in memory])
        print(f"RSS nach Last / (3 x RSS leer + Dokument), {args.connections} Verb.: "
              f"min {rss[0]:.2f}  Median {rss[1]:.2f}  max {rss[2]:.2f}  "
              f"(Ziel Median <= 1.0: {verdict(rss[1] <= 1.0)})")
        if state_status != 200:
            print(f"GET /api/state: noch nicht verfügbar (Status {state_status}), nicht gemessen")
        print(f"Dauerlast: {soak['requests']} Anfragen, {soak_lost} verloren oder fehlerhaft, "
              f"danach {'weiter bedient' if still_serving else 'KEINE ANTWORT MEHR'}  "
              f"(Ziel: nichts verloren: {verdict(soak_lost == 0 and still_serving)})")
        if args.smoke:
            print("(Kurzlauf: die Zahlen prüfen nur, dass alles läuft)")
        if not still_serving:
            raise SetupError("Kojenwacht-WebApp bedient nach der Dauerlast nicht mehr.")
    finally:
        servers.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except SetupError as e:
        print(f"web_load: {e}", file=sys.stderr)
        sys.exit(1)
