#!/usr/bin/env python3
"""Checks ngx_http_vantelric_module in Debian's nginx, started on 127.0.0.1.

- A table of address texts (row edges +-1 of both range texts, gaps, misses,
  hits with and without a city, the IPv4-mapped form, texts the strict reading
  refuses) answered through a header ($http_x_client_ip), an argument
  ($arg_ip) and the client's address (the default, with the realip module
  taking it from X-Forwarded-For): the same region and city as the vantelric
  command prints for the same text, and $vantelric_json equal to the
  command's JSON Lines output.
- A value that is not an address gives both variables empty.
- The JSON lookup service answers valid JSON for hostile input.
- The lookup runs only when a variable is used, once per request.
- vantelric_address at http, server and location level, and its errors.

usage: module_test.py MODULE VANTELRIC PROVINCE_TEXT CITY_TEXT
nginx must find libvantelric_c (LD_LIBRARY_PATH for a module from build/).
"""
import json
import os
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "mmdb"))
from mmdb_test import command_answers  # noqa: E402
from nginx_server import Nginx  # noqa: E402
from reference import Table, dotted  # noqa: E402

OVERSEAS = "海外"
ANSWER = '"$vantelric_region\\n$vantelric_city\\n$vantelric_json"'

SERVER = r"""
    server {
        listen 127.0.0.1:{port};

        # The client's address from X-Forwarded-For, when the connection
        # comes from the trusted proxy 127.0.0.1. Set for the server, since
        # `return` runs before a location's realip settings would apply.
        set_real_ip_from 127.0.0.1;
        real_ip_header X-Forwarded-For;
        real_ip_recursive on;

        location = /header {
            vantelric_address $http_x_client_ip;
            return 200 ANSWER;
        }
        location = /arg {
            vantelric_address $arg_ip;
            return 200 ANSWER;
        }
        location = /default {
            return 200 ANSWER;
        }
        location = /proxied {
            return 200 "$remote_addr\n$vantelric_region\n$vantelric_city\n$vantelric_json";
        }
        location = /lookup {
            vantelric_address $arg_ip;
            default_type application/json;
            return 200 "$vantelric_json\n";
        }

        location = /lazy/none {
            error_log {folder}/debug.log debug;
            return 200 "no variable";
        }
        location = /lazy/city {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_city";
        }
        location = /lazy/all {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_city|$vantelric_json|$vantelric_region|$vantelric_city|$vantelric_region";
        }
    }
""".replace("ANSWER", ANSWER)

# Texts the strict reading refuses: not an address, so both answers empty.
REFUSED = [b"", b"not an address", b"58.67.160", b"58.67.160.1.", b"1.2.3.4.5", b"058.67.160.1",
           b"58.067.160.1", b"58.67.160.256", b"256.0.0.1", b"+58.67.160.1", b"-1.0.0.0",
           b"0x3a.43.160.1", b"58.67.160.1x", b"58.67.160.1:80", b"58.67.160.0/24", b"::1",
           b"::ffff:58.67.160", b"::ffff:058.67.160.1", b"::ffff::58.67.160.1", b"ffff:58.67.160.1",
           b"::ffff:0:58.67.160.1", b"[::ffff:58.67.160.1]", b"\xef\xbc\x95" + b"8.67.160.1",
           b"58.67.160.1%00", b"58 .67.160.1",
           # Blanks around an address are ignored, but no text longer than
           # 256 bytes is an address. (nginx keeps a header value's TABs.)
           b"\t" * 246 + b"58.67.160.1"]
# The longest text that is still read as an address.
LONGEST = b"\t" * 245 + b"58.67.160.1"

# Hostile values for the JSON service; each must come back as valid JSON.
HOSTILE_HEADERS = [b'"', b"\\", b'"\\\x01\x1f\x7f', b"a\tb", b"\xff\xfe", b"\xc0\xaf",
                   b"\xed\xa0\x80", b"\xe4\xb8", b"\xf4\x90\x80\x80", "北京".encode(),
                   "\u2028\u2029".encode(), b"</script>", b'58.67.160.1"', b'{"a":1}', b"\x08\x0c"]
HOSTILE_ARGUMENTS = [b"%22%5C%0A", b'"\\', b'\xff"', b"%00", b'a"b\\c', b"58.67.160.1%22"]


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def table_values(province_path, city_path):
    """Address values: row edges +-1 spread over both texts, rows no city
    row touches (hits without a city), and a few fixed addresses."""
    provinces, cities = Table(province_path, 4), Table(city_path, 5)
    values = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x08080808, 0x7F000001,
              0x3A43A001, 0x3D85A705}  # and 58.67.160.1, 61.133.167.5
    for table in (provinces, cities):
        rows = table.rows
        for start, end, _ in rows[:3] + rows[-3:] + rows[::max(1, len(rows) // 60)]:
            for value in (start - 1, start, start + 1, end - 1, end, end + 1):
                values.add(value & 0xFFFFFFFF)
    province_only = [row for row in provinces.rows
                     if cities.holder(row[0] & 0xFFFFFFFF) is None][:5]
    values.update(((start + end) // 2) & 0xFFFFFFFF for start, end, _ in province_only)
    return sorted(values)


def table_texts(province_path, city_path):
    dotted_texts = [dotted(v).encode() for v in table_values(province_path, city_path)]
    mapped = [b"::ffff:" + t for t in dotted_texts[::7]]
    mapped += [b"::FFFF:58.67.160.1", b"::fFfF:61.133.167.5", b"::ffff:0.0.0.0"]
    return dotted_texts, mapped


def command_json_lines(vantelric, texts):
    """The command's JSON Lines output for address texts (bytes, no line
    ends), one line each."""
    run = subprocess.run([vantelric, "--format", "jsonl", "--batch", "-"],
                         input=b"".join(text + b"\n" for text in texts),
                         capture_output=True, check=True)
    return run.stdout.split(b"\n")[:len(texts)]


def parse_answer(body):
    region, city, document = body.split(b"\n", 2)
    return region.decode(), city.decode(), document


def check_json(name, document, address, region, city, failures, not_an_address=False):
    """The JSON object must parse, with its keys in order: the address as
    sent (ill-formed UTF-8 replaced), the two answers, and for a text that is
    not an address the error the command's JSON Lines give."""
    try:
        parsed = json.loads(document)
    except ValueError as error:
        failures.append(f"{name}: not JSON ({error}): {document!r}")
        return
    want = {"address": address.decode("utf-8", "replace"), "region": region, "city": city}
    if not_an_address:
        want["error"] = "not an address"
    check(isinstance(parsed, dict) and list(parsed.items()) == list(want.items()),
          f"{name}: JSON {parsed!r}, expected {want!r}", failures)


def check_table(server, vantelric, province_path, city_path, failures):
    dotted_texts, mapped = table_texts(province_path, city_path)
    texts = dotted_texts + mapped + REFUSED + [LONGEST]
    expected = command_answers(vantelric, texts)
    kinds = {(r != OVERSEAS, c != "") for r, c in (expected[t] for t in dotted_texts)}
    check(kinds == {(True, True), (True, False), (False, False)},
          f"table: the addresses cover only the kinds {kinds}", failures)

    # Rules of their own, beside the command's word.
    for text in REFUSED:
        check(expected[text] == ("", ""),
              f"table: the command answers {text!r}, not an address, with {expected[text]}",
              failures)
    check(expected[LONGEST] == expected[b"58.67.160.1"],
          f"table: the command answers 256 bytes of blanks and 58.67.160.1 with "
          f"{expected[LONGEST]}", failures)
    for text in mapped:
        plain = text.lower().replace(b"::ffff:", b"")
        check(expected[text] == expected[plain],
              f"table: {text!r} answered {expected[text]}, {plain!r} {expected[plain]}", failures)

    header_requests = [(b"/header", [(b"X-Client-IP", t)]) if t else (b"/header", [])
                       for t in texts]
    arg_texts = [t for t in texts if b" " not in t and b"\t" not in t]
    arg_requests = [(b"/arg?ip=" + t, []) for t in arg_texts]
    with server.connect() as connection:
        for path, sent, responses in (
                ("header", texts, connection.get_many(header_requests)),
                ("argument", arg_texts, connection.get_many(arg_requests))):
            for text, (status, _, body) in zip(sent, responses):
                name = f"{path} {text!r}"
                # $arg_ip is the argument as sent: %00 stays three characters.
                if status != 200:
                    failures.append(f"{name}: status {status}")
                    continue
                region, city, document = parse_answer(body)
                check((region, city) == expected[text],
                      f"{name}: ({region}, {city}), the command ({expected[text]})", failures)
                check_json(name, document, text, region, city, failures, text in REFUSED)
    print(f"module_test: table, {len(texts)} texts through the header, "
          f"{len(arg_texts)} through the argument")


def check_json_lines(server, vantelric, province_path, city_path, failures):
    """/lookup answers byte for byte what `vantelric --format jsonl` prints."""
    dotted_texts, mapped = table_texts(province_path, city_path)
    texts = dotted_texts[::5] + mapped[:5]
    texts += [t for t in REFUSED if t and b" " not in t and b"\t" not in t]
    texts += [t for t in HOSTILE_ARGUMENTS if b"\0" not in t]
    with server.connect() as connection:
        responses = connection.get_many([(b"/lookup?ip=" + t, []) for t in texts])
    for text, (status, headers, body), line in zip(texts, responses,
                                                  command_json_lines(vantelric, texts)):
        want = line + b"\n"
        check(status == 200 and body == want,
              f"lookup {text!r}: status {status}, {body!r}, the command {want!r}", failures)
        check(headers.get("content-type") == b"application/json",
              f"lookup {text!r}: content type {headers.get('content-type')!r}", failures)


def check_hostile(server, failures):
    with server.connect() as connection:
        for value in HOSTILE_HEADERS:
            status, _, body = connection.get(b"/header", [(b"X-Client-IP", value)])
            name = f"header {value!r}"
            if status != 200:
                failures.append(f"{name}: status {status}")
                continue
            region, city, document = parse_answer(body)
            check((region, city) == ("", ""), f"{name}: answered ({region}, {city})", failures)
            check_json(name, document, value, "", "", failures, not_an_address=True)
        for value in HOSTILE_ARGUMENTS:
            status, _, body = connection.get(b"/lookup?ip=" + value)
            name = f"lookup {value!r}"
            check(status == 200, f"{name}: status {status}", failures)
            check_json(name, body.rstrip(b"\n"), value, "", "", failures, not_an_address=True)
        # The service as a client calls it, with its argument encoded.
        query = urllib.parse.urlencode({"ip": "58.67.160.1"}).encode()
        status, _, body = connection.get(b"/lookup?" + query)
        check_json("lookup by urlencode", body, b"58.67.160.1", "广东", "佛山", failures)


def check_client_address(server, vantelric, province_path, city_path, failures):
    """The default, $remote_addr: 127.0.0.1 here, or what the realip module
    takes from X-Forwarded-For sent by the trusted 127.0.0.1."""
    dotted_texts, mapped = table_texts(province_path, city_path)
    # nginx reads no 255.255.255.255 in X-Forwarded-For: its address parser
    # takes that value for "none".
    forwarded = [t for t in dotted_texts + mapped if t != b"255.255.255.255"]
    expected = command_answers(vantelric, forwarded + [b"127.0.0.1"])
    with server.connect() as connection:
        status, _, body = connection.get(b"/default")
        region, city, document = parse_answer(body)
        check(status == 200 and (region, city) == expected[b"127.0.0.1"],
              f"default: ({region}, {city}), the command {expected[b'127.0.0.1']}", failures)
        check_json("default", document, b"127.0.0.1", region, city, failures)

        responses = connection.get_many([(b"/proxied", [(b"X-Forwarded-For", t)])
                                         for t in forwarded])
        for text, (status, _, body) in zip(forwarded, responses):
            name = f"proxied {text!r}"
            remote, answer = body.split(b"\n", 1)
            region, city, document = parse_answer(answer)
            # nginx writes an IPv4-mapped address in lower case.
            check(status == 200 and remote == text.lower(), f"{name}: $remote_addr {remote!r}",
                  failures)
            check((region, city) == expected[text],
                  f"{name}: ({region}, {city}), the command {expected[text]}", failures)
            check_json(name, document, remote, region, city, failures)

        # The address comes from the right of the chain, past trusted proxies:
        # a client may put anything in front.
        for chain, address in ((b"6.6.6.6, 58.67.160.1", b"58.67.160.1"),
                               (b"58.67.160.1, 127.0.0.1", b"58.67.160.1"),
                               (b"58.67.160.1, not-an-address", b"127.0.0.1")):
            status, _, body = connection.get(b"/proxied", [(b"X-Forwarded-For", chain)])
            remote = body.split(b"\n", 1)[0]
            check(remote == address, f"proxied chain {chain!r}: $remote_addr {remote!r}",
                  failures)
    print(f"module_test: client address, {len(forwarded)} forwarded addresses")


def check_not_an_address(server, failures):
    with server.connect() as connection:
        for headers in ([], [(b"X-Client-IP", b"not an address")]):
            status, _, body = connection.get(b"/header", headers)
            check(status == 200 and body.split(b"\n", 2)[:2] == [b"", b""],
                  f"not an address {headers}: status {status}, {body!r}", failures)
            if status == 200:
                value = headers[0][1] if headers else b""
                check_json(f"not an address {headers}", body.split(b"\n", 2)[2], value, "", "",
                           failures, not_an_address=True)


def lookups_logged(server, target):
    """How many lookups the request ran, by the module's debug lines."""
    log = os.path.join(server.folder, "debug.log")
    before = os.path.getsize(log) if os.path.exists(log) else 0
    with server.connect() as connection:
        status, _, body = connection.get(target)
    with open(log, "rb") as text:
        text.seek(before)
        written = text.read()
    return status, body, written.count(b"vantelric lookup:"), written


def check_lazy(server, vantelric, failures):
    status, _, count, written = lookups_logged(server, b"/lazy/none")
    # A line written before the answer is sent, so it is there when the
    # answer has come.
    check(status == 200 and b"http output filter" in written,
          f"lazy: no debug lines for /lazy/none (status {status})", failures)
    check(count == 0, f"lazy: {count} lookups without a variable used", failures)
    region, city = command_answers(vantelric, ["58.67.160.1"])["58.67.160.1"]
    status, body, count, _ = lookups_logged(server, b"/lazy/city?ip=58.67.160.1")
    check(status == 200 and body == city.encode() and count == 1,
          f"lazy: /lazy/city gives {body!r} after {count} lookups", failures)
    status, body, count, _ = lookups_logged(server, b"/lazy/all?ip=58.67.160.1")
    parts = body.decode().split("|")
    check(status == 200 and parts[0] == city and parts[2] == region and count == 1,
          f"lazy: /lazy/all gives {body!r} after {count} lookups", failures)


LEVELS = r"""
    vantelric_address $http_x_http_level;
    server {
        listen 127.0.0.1:{port};
        server_name inherit;
        location / { return 200 "$vantelric_json"; }
    }
    server {
        listen 127.0.0.1:{port};
        server_name own;
        vantelric_address $http_x_server_level;
        location / { return 200 "$vantelric_json"; }
        location /argument { vantelric_address $arg_ip; return 200 "$vantelric_json"; }
        location /constant { vantelric_address "::ffff:$arg_a.$arg_b.160.1"; return 200 "$vantelric_json"; }
    }
"""


def check_levels(module, failures):
    headers = [(b"X-Http-Level", b"1.0.0.1"), (b"X-Server-Level", b"2.0.0.2")]
    with Nginx([module], LEVELS) as server, server.connect() as connection:
        for host, target, address in ((b"inherit", b"/", "1.0.0.1"), (b"own", b"/", "2.0.0.2"),
                                      (b"own", b"/argument?ip=3.0.0.3", "3.0.0.3"),
                                      (b"own", b"/constant?a=58&b=67", "::ffff:58.67.160.1")):
            status, _, body = connection.get(target, headers, host=host)
            got = json.loads(body)["address"] if status == 200 else None
            check(got == address, f"levels: {host} {target}: address {got!r}, "
                  f"expected {address!r}", failures)


def check_configuration_errors(module, failures):
    cases = [("vantelric_address;", "invalid number of arguments"),
             ("vantelric_address $arg_a $arg_b;", "invalid number of arguments"),
             ("vantelric_address $no_such_variable;", 'unknown "no_such_variable" variable'),
             ("vantelric_address $arg_a; vantelric_address $arg_b;", "is duplicate"),
             ("server { listen 127.0.0.1:{port}; location / { if ($arg_a) "
              "{ vantelric_address $arg_b; } } }", "is not allowed here")]
    for body, message in cases:
        status, output = Nginx([module], body).check()
        check(status != 0 and message in output,
              f"configuration {body!r}: nginx -t exit {status}, {output!r}", failures)
    status, output = Nginx([module], SERVER).check()
    check(status == 0, f"configuration of the tests: nginx -t exit {status}, {output!r}",
          failures)


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    module, vantelric, province_path, city_path = sys.argv[1:]
    failures = []
    checks = [
        ("configuration errors", lambda: check_configuration_errors(module, failures)),
        ("levels", lambda: check_levels(module, failures)),
    ]
    failed = 0
    with Nginx([module], SERVER) as server:
        checks += [
            ("table", lambda: check_table(server, vantelric, province_path, city_path, failures)),
            ("json lines", lambda: check_json_lines(server, vantelric, province_path, city_path,
                                                    failures)),
            ("hostile", lambda: check_hostile(server, failures)),
            ("client address", lambda: check_client_address(server, vantelric, province_path,
                                                            city_path, failures)),
            ("not an address", lambda: check_not_an_address(server, failures)),
            ("lazy", lambda: check_lazy(server, vantelric, failures)),
        ]
        for name, run in checks:
            before = len(failures)
            run()
            if len(failures) > before:
                failed += 1
                print(f"module_test: {name} FAILED", file=sys.stderr)
        errors = [line for line in server.error_log().splitlines() if "[alert]" in line
                  or "[emerg]" in line or "[crit]" in line]
        check(not errors, f"nginx's error log: {errors[:5]}", failures)
    shown = int(os.environ.get("SHOW", "60"))
    for failure in failures[:shown]:
        print(failure, file=sys.stderr)
    if len(failures) > shown:
        print(f"... and {len(failures) - shown} more", file=sys.stderr)
    print(f"module_test: {len(checks) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
