"""ngx_http_vantelric_module's variables in Debian's nginx, on 127.0.0.1.

- A table of address texts (row edges +-1 of both range texts, gaps, misses,
  hits with and without a city, the IPv4-mapped form, IPv6 addresses without
  data, texts the strict reading refuses) answered through a header ($http_x_client_ip), an argument
  ($arg_ip) and the client's address (the default, with the realip module
  taking it from X-Forwarded-For): the same region and city as the vantelric
  command prints for the same text, and $vantelric_json equal to the
  command's JSON Lines output.
- A value that is not an address gives both variables empty; so does an
  IPv6 address without data, and one that carries an IPv4 address answers as
  that one.
- $vantelric_json in a `return` answers valid JSON for hostile input.
- The lookup runs only when a variable is used, once per request.
- vantelric_address at http, server and location level, and its errors.

Run by scripts/test-nginx.sh with pytest (conftest.py tells the environment).
"""
import json
import os
import urllib.parse

import pytest
from conftest import (CARRYING, LONGEST, NO_DATA, REFUSED, checked, command_json_lines,
                      no_failures, started)
from mmdb_test import command_answers
from nginx_server import Nginx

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

# Hostile values for the JSON service; each must come back as valid JSON.
HOSTILE_HEADERS = [b'"', b"\\", b'"\\\x01\x1f\x7f', b"a\tb", b"\xff\xfe", b"\xc0\xaf",
                   b"\xed\xa0\x80", b"\xe4\xb8", b"\xf4\x90\x80\x80", "北京".encode(),
                   "\u2028\u2029".encode(), b"</script>", b'58.67.160.1"', b'{"a":1}', b"\x08\x0c"]
HOSTILE_ARGUMENTS = [b"%22%5C%0A", b'"\\', b'\xff"', b"%00", b'a"b\\c', b"58.67.160.1%22"]


def check(condition, message, failures):
    if not condition:
        failures.append(message)


def parse_answer(body):
    region, city, document = body.split(b"\n", 2)
    return region.decode(), city.decode(), document


def check_json(name, document, address, region, city, failures, error=None):
    """The JSON object must parse, with its keys in order: the address as
    sent (ill-formed UTF-8 replaced), the two answers, and for a text that is
    not an address or has no data the error the command's JSON Lines give."""
    try:
        parsed = json.loads(document)
    except ValueError as error:
        failures.append(f"{name}: not JSON ({error}): {document!r}")
        return
    want = {"address": address.decode("utf-8", "replace"), "region": region, "city": city}
    if error:
        want["error"] = error
    check(isinstance(parsed, dict) and list(parsed.items()) == list(want.items()),
          f"{name}: JSON {parsed!r}, expected {want!r}", failures)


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
def table(texts, vantelric):
    """(every text of the table, the command's answers for them)."""
    dotted_texts, mapped = texts
    every = dotted_texts + mapped + REFUSED + [LONGEST] + NO_DATA
    return every, command_answers(vantelric, every)


def test_table_covers_every_kind_and_the_command_agrees_with_its_rules(texts, table):
    dotted_texts, mapped = texts
    _, expected = table
    failures = []
    kinds = {(r != OVERSEAS, c != "") for r, c in (expected[t] for t in dotted_texts)}
    check(kinds == {(True, True), (True, False), (False, False)},
          f"table: the addresses cover only the kinds {kinds}", failures)

    # Rules of their own, beside the command's word.
    for text in REFUSED + NO_DATA:
        check(expected[text] == ("", ""),
              f"table: the command answers {text!r}, with no names, with {expected[text]}",
              failures)
    check(expected[LONGEST] == expected[b"58.67.160.1"],
          f"table: the command answers 256 bytes of blanks and 58.67.160.1 with "
          f"{expected[LONGEST]}", failures)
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
        region, city, document = parse_answer(body)
        check((region, city) == expected[text],
              f"{name}: ({region}, {city}), the command ({expected[text]})", failures)
        check_json(name, document, text, region, city, failures, error_of(text))
    no_failures(failures)


def test_json_equals_the_commands_json_lines(server, texts, vantelric):
    """/lookup answers byte for byte what `vantelric --format jsonl` prints."""
    dotted_texts, mapped = texts
    sent = dotted_texts[::5] + mapped[:5] + NO_DATA
    sent += [t for t in REFUSED if t and b" " not in t and b"\t" not in t]
    sent += [t for t in HOSTILE_ARGUMENTS if b"\0" not in t]
    with server.connect() as connection:
        responses = connection.get_many([(b"/lookup?ip=" + t, []) for t in sent])
    failures = []
    for text, (status, headers, body), line in zip(sent, responses,
                                                  command_json_lines(vantelric, sent)):
        want = line + b"\n"
        check(status == 200 and body == want,
              f"lookup {text!r}: status {status}, {body!r}, the command {want!r}", failures)
        check(headers.get("content-type") == b"application/json",
              f"lookup {text!r}: content type {headers.get('content-type')!r}", failures)
    no_failures(failures)


@pytest.mark.parametrize("value", HOSTILE_HEADERS)
def test_hostile_header_gives_valid_json(server, value):
    with server.connect() as connection:
        status, _, body = connection.get(b"/header", [(b"X-Client-IP", value)])
    assert status == 200
    region, city, document = parse_answer(body)
    assert (region, city) == ("", "")
    failures = []
    check_json(f"header {value!r}", document, value, "", "", failures, "not an address")
    no_failures(failures)


@pytest.mark.parametrize("value", HOSTILE_ARGUMENTS)
def test_hostile_argument_gives_valid_json(server, value):
    with server.connect() as connection:
        status, _, body = connection.get(b"/lookup?ip=" + value)
    assert status == 200
    failures = []
    check_json(f"lookup {value!r}", body.rstrip(b"\n"), value, "", "", failures,
               "not an address")
    no_failures(failures)


def test_argument_as_a_client_encodes_it(server):
    query = urllib.parse.urlencode({"ip": "58.67.160.1"}).encode()
    with server.connect() as connection:
        status, _, body = connection.get(b"/lookup?" + query)
    assert status == 200
    failures = []
    check_json("lookup by urlencode", body, b"58.67.160.1", "广东", "佛山", failures)
    no_failures(failures)


def test_client_address(server, texts, vantelric):
    """The default, $remote_addr: 127.0.0.1 here, or what the realip module
    takes from X-Forwarded-For sent by the trusted 127.0.0.1."""
    dotted_texts, mapped = texts
    # nginx reads no 255.255.255.255 in X-Forwarded-For: its address parser
    # takes that value for "none".
    forwarded = [t for t in dotted_texts + mapped if t != b"255.255.255.255"]
    expected = command_answers(vantelric, forwarded + [b"127.0.0.1"])
    failures = []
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
    no_failures(failures)


@pytest.mark.parametrize("text", CARRYING)
def test_ipv6_carrying_an_ipv4_address_answers_as_it(server, vantelric, text):
    region, city = command_answers(vantelric, [b"58.67.160.1"])[b"58.67.160.1"]
    with server.connect() as connection:
        status, _, body = connection.get(b"/header", [(b"X-Client-IP", text)])
    assert status == 200
    assert parse_answer(body)[:2] == (region, city)
    failures = []
    check_json(f"header {text!r}", parse_answer(body)[2], text, region, city, failures)
    no_failures(failures)


# An IPv6 client, as the realip module takes it from X-Forwarded-For, and
# $remote_addr as nginx writes it.
@pytest.mark.parametrize("sent, remote, carried", [
    (b"240e::1", b"240e::1", None), (b"240E:0::1", b"240e::1", None), (b"::1", b"::1", None),
    (b"2408:8456:a01::2", b"2408:8456:a01::2", None),
    (b"64:ff9b::3a43:a001", b"64:ff9b::3a43:a001", b"58.67.160.1"),
    (b"2002:3a43:a001::1", b"2002:3a43:a001::1", b"58.67.160.1"),
    (b"::ffff:3a43:a001", b"::ffff:58.67.160.1", b"58.67.160.1")])
def test_ipv6_client_address(server, vantelric, sent, remote, carried):
    region, city = command_answers(vantelric, [carried])[carried] if carried else ("", "")
    with server.connect() as connection:
        status, _, body = connection.get(b"/proxied", [(b"X-Forwarded-For", sent)])
    assert status == 200
    got_remote, answer = body.split(b"\n", 1)
    assert got_remote == remote
    assert parse_answer(answer)[:2] == (region, city)
    failures = []
    check_json(f"proxied {sent!r}", parse_answer(answer)[2], remote, region, city, failures,
               None if carried else "no data")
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
def test_not_an_address_gives_both_names_empty(server, headers):
    with server.connect() as connection:
        status, _, body = connection.get(b"/header", headers)
    assert status == 200
    assert body.split(b"\n", 2)[:2] == [b"", b""]
    value = headers[0][1] if headers else b""
    failures = []
    check_json(f"not an address {headers}", body.split(b"\n", 2)[2], value, "", "", failures,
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


def test_one_lookup_for_one_variable(server, vantelric):
    _, city = command_answers(vantelric, ["58.67.160.1"])["58.67.160.1"]
    status, body, count, _ = lookups_logged(server, b"/lazy/city?ip=58.67.160.1")
    assert (status, body, count) == (200, city.encode(), 1)


def test_one_lookup_for_every_variable_used_many_times(server, vantelric):
    region, city = command_answers(vantelric, ["58.67.160.1"])["58.67.160.1"]
    status, body, count, _ = lookups_logged(server, b"/lazy/all?ip=58.67.160.1")
    parts = body.decode().split("|")
    assert status == 200 and count == 1
    assert (parts[0], parts[2]) == (city, region)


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
