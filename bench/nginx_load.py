#!/usr/bin/env python3
"""Load on the nginx module: wrk against its lookup service, against the same
answer made with its variables in a `return`, and against a location that
answers the same bytes without a lookup, in the same nginx on 127.0.0.1.

  /service  `vantelric_service;`, the README's lookup service
  /return   `vantelric_address $arg_ip; return 200 "$vantelric_json\n";`
  /plain    `return 200` of the same JSON text, no lookup

All three send the same status, Content-Type and body for
?ip=58.67.160.1 (checked before the load). Each round runs wrk once against
each location (which goes first turns from round to round) and prints
requests per second, nginx's CPU time per request, latency, socket errors
and answers other than 200 (as wrk and nginx's own log of them count). It
fails when any run has a socket error or an answer other than 200; with
--compare also when a lookup location's requests per second are more than
5% below the plain one's (the median of the rounds' ratios).

By default nginx runs one worker process and wrk two threads: the worker is
then the bottleneck, busy on one core, so whatever a lookup adds to a request
shows in full in the requests per second.

usage: nginx_load.py MODULE [--seconds S] [--connections C] [--threads T]
                     [--workers W] [--rounds R] [--compare]
nginx must find libvantelric_c (LD_LIBRARY_PATH for a module from build/).
"""
import argparse
import os
import platform
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "nginx", "tests"))
from nginx_server import Nginx  # noqa: E402

HTTP = r"""
    map $status $vantelric_not_ok { 200 0; default 1; }
    server {
        listen 127.0.0.1:{port} backlog=4096;
        # Only answers other than 200 are logged, so the log costs nothing
        # while all is well.
        access_log {folder}/not-ok.log combined if=$vantelric_not_ok;

        location = /service {
            vantelric_service;
        }
        # The service's Content-Type for the other two.
        location = /return {
            vantelric_address $arg_ip;
            default_type application/json;
            charset utf-8;
            charset_types application/json;
            return 200 "$vantelric_json\n";
        }
        location = /plain {
            default_type application/json;
            charset utf-8;
            charset_types application/json;
            return 200 "{\"address\":\"58.67.160.1\",\"region\":\"广东\",\"city\":\"佛山\",\"carrier\":\"电信\"}\n";
        }
    }
"""

TARGETS = {"plain": "/plain", "return": "/return?ip=58.67.160.1",
           "service": "/service?ip=58.67.160.1"}
# The ratios reported and, with --compare, checked: (location, baseline).
RATIOS = [("return", "plain"), ("service", "plain"), ("service", "return")]
CHECKED = [("return", "plain"), ("service", "plain")]


def same_answers(server):
    """Fails unless every location answers the same status, Content-Type and
    body, so that the runs compare the lookups and nothing else."""
    with server.connect() as connection:
        answers = {name: connection.get(target.encode()) for name, target in TARGETS.items()}
    seen = {(status, headers.get("content-type"), body) for status, headers, body in
            answers.values()}
    if len(seen) != 1 or next(iter(seen))[0] != 200:
        raise SystemExit(f"nginx_load: the locations answer differently: {answers}")
    return next(iter(seen))


def run_wrk(server, target, options):
    url = f"http://127.0.0.1:{server.port}{target}"
    run = subprocess.run(["wrk", "-t", str(options.threads), "-c", str(options.connections),
                          "-d", f"{options.seconds}s", "--latency", url],
                         capture_output=True, text=True, check=True)
    out = run.stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                       out)
    socket_errors = sum(int(n) for n in errors.groups()) if errors else 0
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    latency = re.search(r"50%\s+(\S+)\s+75%\s+\S+\s+90%\s+\S+\s+99%\s+(\S+)", out.replace("\n", " "))
    return {"rate": rate, "requests": requests, "socket_errors": socket_errors,
            "socket_detail": errors.group(0) if errors else "none",
            "non_2xx": int(non_2xx.group(1)) if non_2xx else 0,
            "p50": latency.group(1), "p99": latency.group(2)}


def worker_cpu_seconds(server):
    """CPU time (user and system) used so far by the server's workers."""
    master = server.process.pid
    with open(f"/proc/{master}/task/{master}/children") as children:
        workers = children.read().split()
    total = 0
    for worker in workers:
        with open(f"/proc/{worker}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / os.sysconf("SC_CLK_TCK")


def not_ok_logged(server):
    path = os.path.join(server.folder, "not-ok.log")
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as log:
        return sum(1 for _ in log)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=256)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--compare", action="store_true",
                        help="fail when a lookup location is more than 5%% slower than plain")
    options = parser.parse_args()

    print(f"nginx_load: {os.cpu_count()} CPUs ({platform.processor() or platform.machine()}), "
          f"load average {' '.join(f'{n:.2f}' for n in os.getloadavg())}; nginx "
          f"{options.workers} worker processes, 1024 connections each; wrk "
          f"{options.threads} threads, {options.connections} connections, "
          f"{options.seconds} s per run, {options.rounds} rounds")
    rates = {name: [] for name in TARGETS}
    cpu_per_request = {name: [] for name in TARGETS}
    failures = []
    with Nginx([options.module], HTTP, worker_processes=options.workers) as server:
        status, content_type, body = same_answers(server)
        print(f"nginx_load: each location answers {status}, {content_type.decode()}, "
              f"{len(body)} bytes: {body.decode().strip()}")
        for round_number in range(1, options.rounds + 1):
            # Which location goes first turns from round to round, so that
            # a slow change in the machine's other work favours none, and
            # neither does coming right after another run. A number of
            # rounds that is a multiple of the locations' balances this.
            order = list(TARGETS.items())
            turn = (round_number - 1) % len(order)
            order = order[turn:] + order[:turn]
            for name, target in order:
                time.sleep(2)  # the closed connections of the last run settle
                logged_before = not_ok_logged(server)
                cpu_before = worker_cpu_seconds(server)
                result = run_wrk(server, target, options)
                cpu = worker_cpu_seconds(server) - cpu_before
                not_ok = not_ok_logged(server) - logged_before
                rates[name].append(result["rate"])
                cpu_per_request[name].append(cpu / result["requests"] * 1e6)
                print(f"round {round_number} {name:7}: {result['rate']:10.0f} requests/s, "
                      f"{result['requests']} requests, nginx CPU "
                      f"{cpu_per_request[name][-1]:.2f} us/request, latency p50 {result['p50']} "
                      f"p99 {result['p99']}, socket errors {result['socket_errors']}, "
                      f"non-2xx/3xx {result['non_2xx']}, not 200 (nginx log) {not_ok}")
                if result["socket_errors"] or result["non_2xx"] or not_ok:
                    failures.append(f"{name} in round {round_number}: "
                                    f"{result['socket_detail']}, {result['non_2xx']} non-2xx/3xx,"
                                    f" {not_ok} answers other than 200")
    for name in TARGETS:
        print(f"nginx_load: {name:7} median {statistics.median(rates[name]):.0f} requests/s, "
              f"{statistics.median(cpu_per_request[name]):.2f} us of nginx CPU each")
    # A round's runs follow each other, so their ratio is little moved by
    # other work on the machine that comes and goes between rounds.
    ratios = {(name, baseline): statistics.median(
        a / b for a, b in zip(rates[name], rates[baseline])) for name, baseline in RATIOS}
    for (name, baseline), ratio in ratios.items():
        print(f"nginx_load: median of the rounds' {name}/{baseline} {ratio:.3f}")
    if options.compare:
        failures += [f"the {name} location reaches {ratios[name, baseline]:.1%} of the "
                     f"{baseline} one's rate" for name, baseline in CHECKED
                     if ratios[name, baseline] < 0.95]
    for failure in failures:
        print(f"nginx_load: FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
