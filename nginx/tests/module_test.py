"""ngx_http_vantelric_module's variables in Debian's nginx, on 127.0.0.1.

- A table of address texts (row edges +-1 of the three range texts, gaps,
  misses, hits with and without a city or a carrier, the IPv4-mapped form,
  IPv6 addresses without data, texts the strict reading refuses) answered
  through a header ($http_x_client_ip), an argument ($arg_ip) and the
  client's address (the default, with the realip module taking it from
  X-Forwarded-For): the same region and city as the vantelric command
  prints for the same text, the carrier of the independent reading
  (tests/support/reference.py), and $vantelric_json equal to the command's
  JSON Lines output with that carrier after the city.
- A value that is not an address gives every name empty; so does an IPv6
  address without data, and one that carries an IPv4 address answers as
  that one.
- IPv6 clients: a client of nginx listening on [::1] only (::1, no data;
  and addresses an IPv6 proxy forwards), and an IPv4 client that nginx sees
  IPv4-mapped (::ffff:127.0.0.1), skipped where the machine has no IPv6
  loopback.
- $vantelric_json in a `return` answers valid JSON for hostile input.
- The lookup runs only when a variable is used, once per request.
- vantelric_address at http, server and location level, and its errors.

Run by scripts/test-nginx.sh with pytest (conftest.py tells the environment).
"""
import json
import os
import re
import urllib.parse
from pathlib import Path

import pytest
from conftest import (CARRYING, LONGEST, NO_DATA, REFUSED, REPOSITORY, answers, checked,
                      json_lines, logged_lines, no_failures, readme_blocks, serious_errors,
                      started)
from nginx_server import Nginx, ipv6_loopback_missing
from reference import NO_DATA as NO_DATA_RESULT

OVERSEAS = "海外"
ANSWER = '"$vantelric_region\\n$vantelric_city\\n$vantelric_carrier\\n$vantelric_json"'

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
            return 200 "$remote_addr\nANSWER_TEXT";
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
        location = /lazy/region {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_region";
        }
        location = /lazy/city {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_city";
        }
        location = /lazy/carrier {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_carrier";
        }
        location = /lazy/json {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_json";
        }
        location = /lazy/all {
            error_log {folder}/debug.log debug;
            vantelric_address $arg_ip;
            return 200 "$vantelric_city|$vantelric_carrier|$vantelric_json|$vantelric_region|$vantelric_city|$vantelric_carrier|$vantelric_region";
        }
    }
""".replace("ANSWER_TEXT", ANSWER[1:-1]).replace("ANSWER", ANSWER)

# Hostile values for the JSON service; each must come back as valid JSON.
HOSTILE_HEADERS = [b'"', b"\\", b'"\\\x01\x1f\x7f', b"a\tb", b"\xff\xfe", b"\xc0\xaf",
                   b"\xed\xa0\x80", b"\xe4\xb8", b"\xf4\x90\x80\x80", "北京".encode(),
                   "\u2028\u2029".encode(), b"</script>", b'58.67.160.1"', b'{"a":1}', b"\x08\x0c"]
HOSTILE_ARGUMENTS = [b"%22%5C%0A", b'"\\', b'\xff"', b"%00", b'a"b\\c', b"58.67.160.1%22"]


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def parse_answer(body):
    """(region, city, carrier, the JSON) of an answer of ANSWER."""
    region, city, carrier, document = body.split(b"\n", 3)
    return region.decode(), city.decode(), carrier.decode(), document


def check_json(name, document, address, names, failures, error=None):
    """The JSON object must parse, with its keys in order: the address as
    sent (ill-formed UTF-8 replaced), the three names (region, city,
    carrier), and for a text that is not an address or has no data the error
    the command's JSON Lines give."""
    try:
        parsed = json.loads(document)
    except ValueError as error:
        failures.append(f"{name}: not JSON ({error}): {document!r}")
        return
    want = {"address": address.decode("utf-8", "replace"),
            **dict(zip(("region", "city", "carrier"), names))}
    if error:
        want["error"] = error
    check(isinstance(parsed, dict) and list(parsed.items()) == list(want.items()),
          f"{name}: JSON {parsed!r}, expected {want!r}", failures)


def check_answer(name, body, address, expected, failures, error=None):
    """An answer of ANSWER: the names expected, and the JSON with them."""
    *names, document = parse_answer(body)
    check(tuple(names) == expected, f"{name}: {tuple(names)}, expected {expected}", failures)
    check_json(name, document, address, expected, failures, error)


def error_of(text):
    """The JSON's error for a text of the table."""
    return "not an address" if text in REFUSED else "no data" if text in NO_DATA else None


@pytest.fixture(scope="module")
def nginx(module):
    yield from started([module], SERVER)


@pytest.fixture
def server(nginx):
    yield from checked(nginx)


@pytest.fixture(scope="module")
def table(texts, vantelric, reference):
    """(every text of the table, {text: (region, city, carrier)})."""
    dotted_texts, mapped = texts
    every = dotted_texts + mapped + REFUSED + [LONGEST] + NO_DATA
    return every, answers(vantelric, reference, every)


def test_table_covers_every_kind_and_the_command_agrees_with_its_rules(texts, table):
    dotted_texts, mapped = texts
    _, expected = table
    failures = []
    kinds = {(r != OVERSEAS, c != "", i != "") for r, c, i in (expected[t] for t in dotted_texts)}
    check(kinds == {(True, True, True), (True, True, False), (True, False, True),
                    (True, False, False), (False, False, False)},
          f"table: the addresses cover only the kinds {kinds}", failures)

    # Rules of their own, beside the command's and the reading's word.
    for text in REFUSED + NO_DATA:
        check(expected[text] == ("", "", ""),
              f"table: {text!r} is answered, with no names, with {expected[text]}", failures)
    check(expected[LONGEST] == expected[b"58.67.160.1"],
          f"table: 256 bytes of blanks and 58.67.160.1 are answered with {expected[LONGEST]}",
          failures)
    for text in mapped:
        plain = text.lower().replace(b"::ffff:", b"")
        check(expected[text] == expected[plain],
              f"table: {text!r} answered {expected[text]}, {plain!r} {expected[plain]}", failures)
    no_failures(failures)


@pytest.mark.parametrize("path", ["header", "argument"])
def test_table_answers_as_the_command(server, table, path):
    every, expected = table
    if path == "header":
        sent = every
        requests = [(b"/header", [(b"X-Client-IP", t)]) if t else (b"/header", []) for t in sent]
    else:
        sent = [t for t in every if b" " not in t and b"\t" not in t]
        requests = [(b"/arg?ip=" + t, []) for t in sent]
    failures = []
    with server.connect() as connection:
        responses = connection.get_many(requests)
    for text, (status, _, body) in zip(sent, responses):
        name = f"{path} {text!r}"
        # $arg_ip is the argument as sent: %00 stays three characters.
        if status != 200:
            failures.append(f"{name}: status {status}")
            continue
        check_answer(name, body, text, expected[text], failures, error_of(text))
    no_failures(failures)


def test_json_equals_the_commands_json_lines(server, texts, vantelric, reference):
    """/lookup answers byte for byte what `vantelric --format jsonl` prints,
    with the carrier after the city."""
    dotted_texts, mapped = texts
    sent = dotted_texts[::5] + mapped[:5] + NO_DATA
    sent += [t for t in REFUSED if t and b" " not in t and b"\t" not in t]
    sent += [t for t in HOSTILE_ARGUMENTS if b"\0" not in t]
    with server.connect() as connection:
        responses = connection.get_many([(b"/lookup?ip=" + t, []) for t in sent])
    failures = []
    for text, (status, headers, body), line in zip(sent, responses,
                                                  json_lines(vantelric, reference, sent)):
        want = line + b"\n"
        check(status == 200 and body == want,
              f"lookup {text!r}: status {status}, {body!r}, expected {want!r}", failures)
        check(headers.get("content-type") == b"application/json",
              f"lookup {text!r}: content type {headers.get('content-type')!r}", failures)
    no_failures(failures)


@pytest.mark.parametrize("value", HOSTILE_HEADERS)
def test_hostile_header_gives_valid_json(server, value):
    with server.connect() as connection:
        status, _, body = connection.get(b"/header", [(b"X-Client-IP", value)])
    assert status == 200
    failures = []
    check_answer(f"header {value!r}", body, value, ("", "", ""), failures, "not an address")
    no_failures(failures)


@pytest.mark.parametrize("value", HOSTILE_ARGUMENTS)
def test_hostile_argument_gives_valid_json(server, value):
    with server.connect() as connection:
        status, _, body = connection.get(b"/lookup?ip=" + value)
    assert status == 200
    failures = []
    check_json(f"lookup {value!r}", body.rstrip(b"\n"), value, ("", "", ""), failures,
               "not an address")
    no_failures(failures)


def test_argument_as_a_client_encodes_it(server, vantelric, reference):
    query = urllib.parse.urlencode({"ip": "58.67.160.1"}).encode()
    expected = answers(vantelric, reference, [b"58.67.160.1"])[b"58.67.160.1"]
    with server.connect() as connection:
        status, _, body = connection.get(b"/lookup?" + query)
    assert status == 200
    failures = []
    check_json("lookup by urlencode", body, b"58.67.160.1", expected, failures)
    no_failures(failures)


def test_client_address(server, texts, vantelric, reference):
    """The default, $remote_addr: 127.0.0.1 here, or what the realip module
    takes from X-Forwarded-For sent by the trusted 127.0.0.1."""
    dotted_texts, mapped = texts
    # nginx reads no 255.255.255.255 in X-Forwarded-For: its address parser
    # takes that value for "none".
    forwarded = [t for t in dotted_texts + mapped if t != b"255.255.255.255"]
    expected = answers(vantelric, reference, forwarded + [b"127.0.0.1"])
    failures = []
    with server.connect() as connection:
        status, _, body = connection.get(b"/default")
        check(status == 200, f"default: status {status}", failures)
        check_answer("default", body, b"127.0.0.1", expected[b"127.0.0.1"], failures)

        responses = connection.get_many([(b"/proxied", [(b"X-Forwarded-For", t)])
                                         for t in forwarded])
    for text, (status, _, body) in zip(forwarded, responses):
        name = f"proxied {text!r}"
        remote, answer = body.split(b"\n", 1)
        # nginx writes an IPv4-mapped address in lower case.
        check(status == 200 and remote == text.lower(), f"{name}: $remote_addr {remote!r}",
              failures)
        check_answer(name, answer, remote, expected[text], failures)
    no_failures(failures)


@pytest.mark.parametrize("text", CARRYING)
def test_ipv6_carrying_an_ipv4_address_answers_as_it(server, vantelric, reference, text):
    expected = answers(vantelric, reference, [b"58.67.160.1", text])
    assert expected[text] == expected[b"58.67.160.1"]
    with server.connect() as connection:
        status, _, body = connection.get(b"/header", [(b"X-Client-IP", text)])
    assert status == 200
    failures = []
    check_answer(f"header {text!r}", body, text, expected[text], failures)
    no_failures(failures)


# An IPv6 client, as the realip module takes it from X-Forwarded-For, and
# $remote_addr as nginx writes it.
@pytest.mark.parametrize("sent, remote, carried", [
    (b"240e::1", b"240e::1", None), (b"240E:0::1", b"240e::1", None), (b"::1", b"::1", None),
    (b"2408:8456:a01::2", b"2408:8456:a01::2", None),
    (b"64:ff9b::3a43:a001", b"64:ff9b::3a43:a001", b"58.67.160.1"),
    (b"2002:3a43:a001::1", b"2002:3a43:a001::1", b"58.67.160.1"),
    (b"2002:ca70:1::1", b"2002:ca70:1::1", b"202.112.0.1"),
    (b"::ffff:3a43:a001", b"::ffff:58.67.160.1", b"58.67.160.1")])
def test_ipv6_client_address(server, vantelric, reference, sent, remote, carried):
    expected = answers(vantelric, reference, [carried])[carried] if carried else ("", "", "")
    with server.connect() as connection:
        status, _, body = connection.get(b"/proxied", [(b"X-Forwarded-For", sent)])
    assert status == 200
    got_remote, answer = body.split(b"\n", 1)
    assert got_remote == remote
    failures = []
    check_answer(f"proxied {sent!r}", answer, remote, expected, failures,
                 None if carried else "no data")
    no_failures(failures)


# nginx on the IPv6 loopback address alone: its clients come from ::1, and
# it trusts ::1 as a proxy that forwards the client's address.
IPV6_SERVER = r"""
    server {
        listen [::1]:{port};
        set_real_ip_from ::1;
        real_ip_header X-Forwarded-For;
        location = /client {
            return 200 "$remote_addr\nANSWER_TEXT";
        }
    }
""".replace("ANSWER_TEXT", ANSWER[1:-1])


@pytest.fixture(scope="module")
def ipv6_server(module):
    missing = ipv6_loopback_missing()
    if missing:
        pytest.skip(missing)
    for running in started([module], IPV6_SERVER, host="::1"):
        yield from checked(running)


@pytest.mark.parametrize("forwarded", [None, b"::1", b"240e:3b0:1::1", b"58.67.160.1",
                                       b"202.112.0.1", b"2002:3a43:a001::1",
                                       b"64:ff9b::ca70:1", b"::ffff:202.112.0.1"])
def test_client_of_nginx_on_the_ipv6_loopback(ipv6_server, vantelric, reference, forwarded):
    """A client connected to [::1] is ::1, which the library has no data
    for; the address a proxy on ::1 forwards is answered as the C interface
    answers it."""
    headers = [(b"X-Forwarded-For", forwarded)] if forwarded else []
    with ipv6_server.connect() as connection:
        status, _, body = connection.get(b"/client", headers, host=b"[::1]")
    assert status == 200
    remote, answer = body.split(b"\n", 1)
    address = forwarded or b"::1"
    assert remote == address
    expected = answers(vantelric, reference, [address])[address]
    no_data = reference.lookup(address).results[0] == NO_DATA_RESULT
    assert no_data == (address in (b"::1", b"240e:3b0:1::1"))
    failures = []
    check_answer(f"client {address!r}", answer, remote, expected, failures,
                 "no data" if no_data else None)
    no_failures(failures)


# An IPv4 client of a socket that takes both families: nginx gives its
# address IPv4-mapped, ::ffff:127.0.0.1, answered as 127.0.0.1.
MAPPED_SERVER = r"""
    server {
        listen [::ffff:127.0.0.1]:{port} ipv6only=off;
        location = /client {
            return 200 "$remote_addr\nANSWER_TEXT";
        }
    }
""".replace("ANSWER_TEXT", ANSWER[1:-1])


@pytest.fixture(scope="module")
def mapped_server(module):
    missing = ipv6_loopback_missing()
    if missing:
        pytest.skip(missing)
    for running in started([module], MAPPED_SERVER):
        yield from checked(running)


def test_ipv4_client_seen_ipv4_mapped(mapped_server, vantelric, reference):
    expected = answers(vantelric, reference, [b"127.0.0.1"])[b"127.0.0.1"]
    with mapped_server.connect() as connection:
        status, _, body = connection.get(b"/client")
    assert status == 200
    remote, answer = body.split(b"\n", 1)
    assert remote == b"::ffff:127.0.0.1"
    failures = []
    check_answer("client ::ffff:127.0.0.1", answer, remote, expected, failures)
    no_failures(failures)


# The address comes from the right of the chain, past trusted proxies: a
# client may put anything in front.
@pytest.mark.parametrize("chain, address", [(b"6.6.6.6, 58.67.160.1", b"58.67.160.1"),
                                            (b"58.67.160.1, 127.0.0.1", b"58.67.160.1"),
                                            (b"58.67.160.1, not-an-address", b"127.0.0.1")])
def test_client_address_from_a_chain_of_proxies(server, chain, address):
    with server.connect() as connection:
        status, _, body = connection.get(b"/proxied", [(b"X-Forwarded-For", chain)])
    assert status == 200
    assert body.split(b"\n", 1)[0] == address


@pytest.mark.parametrize("headers", [[], [(b"X-Client-IP", b"not an address")]],
                         ids=["no header", "not an address"])
def test_not_an_address_gives_every_name_empty(server, headers):
    with server.connect() as connection:
        status, _, body = connection.get(b"/header", headers)
    assert status == 200
    value = headers[0][1] if headers else b""
    failures = []
    check_answer(f"not an address {headers}", body, value, ("", "", ""), failures,
                 "not an address")
    no_failures(failures)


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


def test_no_lookup_without_a_variable(server):
    status, _, count, written = lookups_logged(server, b"/lazy/none")
    # A line written before the answer is sent, so it is there when the
    # answer has come.
    assert status == 200 and b"http output filter" in written, "no debug lines for /lazy/none"
    assert count == 0


@pytest.mark.parametrize("variable", ["region", "city", "carrier", "json"])
def test_one_lookup_for_one_variable(server, vantelric, reference, variable):
    region, city, carrier = answers(vantelric, reference, ["202.112.0.1"])["202.112.0.1"]
    status, body, count, _ = lookups_logged(server, b"/lazy/" + variable.encode() +
                                            b"?ip=202.112.0.1")
    assert (status, count) == (200, 1)
    if variable == "json":
        assert json.loads(body) == {"address": "202.112.0.1", "region": region, "city": city,
                                    "carrier": carrier}
    else:
        assert body.decode() == {"region": region, "city": city, "carrier": carrier}[variable]


def test_one_lookup_for_every_variable_used_many_times(server, vantelric, reference):
    region, city, carrier = answers(vantelric, reference, ["58.67.160.1"])["58.67.160.1"]
    status, body, count, _ = lookups_logged(server, b"/lazy/all?ip=58.67.160.1")
    parts = body.decode().split("|")
    assert status == 200 and count == 1
    assert parts[:2] + parts[3:] == [city, carrier, region, city, carrier, region]
    assert json.loads(parts[2])["carrier"] == carrier


def test_readme_access_log(module, vantelric, reference):
    """The README's log_format logs the names as UTF-8, as it shows, and a
    request cannot forge a line."""
    block = next(text for kind, text in readme_blocks()
                 if kind == "nginx" and "log_format region" in text)
    log_format, access_log = block.strip().splitlines()
    assert access_log == "access_log /var/log/nginx/access.log region;"
    http = log_format + r"""
        server {
            listen 127.0.0.1:{port};
            set_real_ip_from 127.0.0.1;
            real_ip_header X-Forwarded-For;
            access_log {folder}/access.log region;
            location / { return 200 "ok"; }
        }
    """
    sent = [(b"/", b"58.67.160.1"), (b"/", b"202.112.0.1"), (b"/", b"240e::1"),
            (b"/", b"8.8.8.8"), (b'/"x', b"58.67.160.1")]
    expected = answers(vantelric, reference, [address for _, address in sent])
    with Nginx([module], http) as server:
        with server.connect() as connection:
            for target, address in sent:
                assert connection.get(target, [(b"X-Forwarded-For", address)])[0] == 200
        lines = logged_lines(Path(server.folder) / "access.log", len(sent))
        assert not serious_errors(server.error_log())
    want = [f'{address.decode()} {" ".join(expected[address])} "GET '
            f'{target.decode().replace(chr(34), chr(92) + chr(34))} HTTP/1.1" 200'
            for target, address in sent]
    assert lines == want
    shown = re.search(r"which logs lines such as `(.*?)`", (REPOSITORY / "README.md").read_text(
        encoding="utf-8")).group(1)
    assert shown == want[0]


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


@pytest.fixture(scope="module")
def levels_server(module):
    yield from started([module], LEVELS)


@pytest.mark.parametrize("host, target, address", [
    (b"inherit", b"/", "1.0.0.1"), (b"own", b"/", "2.0.0.2"),
    (b"own", b"/argument?ip=3.0.0.3", "3.0.0.3"),
    (b"own", b"/constant?a=58&b=67", "::ffff:58.67.160.1")])
def test_address_at_every_level(levels_server, host, target, address):
    headers = [(b"X-Http-Level", b"1.0.0.1"), (b"X-Server-Level", b"2.0.0.2")]
    with levels_server.connect() as connection:
        status, _, body = connection.get(target, headers, host=host)
    assert status == 200
    assert json.loads(body)["address"] == address


@pytest.mark.parametrize("body, message", [
    ("vantelric_address;", "invalid number of arguments"),
    ("vantelric_address $arg_a $arg_b;", "invalid number of arguments"),
    ("vantelric_address $no_such_variable;", 'unknown "no_such_variable" variable'),
    ("vantelric_address $arg_a; vantelric_address $arg_b;", "is duplicate"),
    ("server { listen 127.0.0.1:{port}; location / { if ($arg_a) "
     "{ vantelric_address $arg_b; } } }", "is not allowed here")])
def test_configuration_error(module, body, message):
    status, output = Nginx([module], body).check()
    assert status != 0 and message in output, output


def test_configuration_of_these_tests(module):
    status, output = Nginx([module], SERVER).check()
    assert status == 0, output
