"""The lookup service, `vantelric_service;`, in Debian's nginx on 127.0.0.1.

- GET ?ip=TEXT answers the vantelric command's JSON Lines line for TEXT,
  byte for byte, with the carrier of the independent reading
  (tests/support/reference.py) after the city: 200 for an address (one
  without data too), 400 for a text that is not one, for a table of texts
  sent as they are and percent-encoded in several ways; an IPv6 address
  that carries an IPv4 one answers as it.
- The parameter is decoded as HTML forms encode it; a % without two
  hexadecimal digits stays, so no text decodes to an address it does not spell.
- No ip parameter or more than one: 400 with {"error":…}; hostile values
  give valid JSON.
- HEAD gives GET's status and headers without a body; other methods 405 with
  Allow: GET, HEAD; a request body is read and ignored, and the connection
  goes on.
- The variables in a service location keep answering for vantelric_address.
- The directive's configuration errors, and the README's service example.

Run by scripts/test-nginx.sh with pytest (conftest.py tells the environment).
"""
import json
import re
import subprocess
import urllib.parse

import pytest
from conftest import (CARRYING, LONGEST, NO_DATA, REFUSED, REPOSITORY, answers, checked,
                      json_lines, no_failures, started)
from nginx_server import Nginx

SERVICE = r"""
    server {
        listen 127.0.0.1:{port};
        location = /lookup {
            vantelric_service;
        }
        location = /with-variables {
            vantelric_address $http_x_client_ip;
            add_header X-Region $vantelric_region always;
            add_header X-Carrier $vantelric_carrier always;
            add_header X-Json $vantelric_json always;
            vantelric_service;
        }
    }
"""

CONTENT_TYPE = b"application/json; charset=utf-8"


@pytest.fixture(scope="module")
def nginx(module):
    yield from started([module], SERVICE)


@pytest.fixture
def server(nginx):
    yield from checked(nginx)


def percent_encoded(text, digits=b"%%%02X"):
    return b"".join(digits % byte for byte in text)


# Ways a client may send a text in the query. `as_sent` only for texts of
# bytes that a request line may carry as they are.
ENCODINGS = {
    "as sent": lambda text: text,
    "every byte %XX": percent_encoded,
    "every byte %xx": lambda text: percent_encoded(text, b"%%%02x"),
    "as a form encodes it": lambda text: urllib.parse.quote_plus(text).encode(),
    "%20 for a space": lambda text: urllib.parse.quote(text, safe=":").encode(),
}
PLAIN = re.compile(rb"[0-9A-Za-z.:_~-]*")


def service_table(texts):
    dotted_texts, mapped = texts
    return dotted_texts[::3] + mapped + REFUSED + [LONGEST] + NO_DATA


def test_table_answers_as_the_command(server, texts, vantelric, reference):
    """Each text answered with the command's JSON Lines line for it and its
    carrier; the status 400 exactly where that line says the text is not an
    address."""
    table = service_table(texts)
    lines = dict(zip(table, json_lines(vantelric, reference, table)))
    requests, sent = [], []
    for text in table:
        for encoding, encode in ENCODINGS.items():
            if encoding == "as sent" and not PLAIN.fullmatch(text):
                continue
            requests.append((b"/lookup?ip=" + encode(text), []))
            sent.append((text, encoding))
    with server.connect() as connection:
        responses = connection.get_many(requests)
    failures = []
    statuses = set()
    for (text, encoding), (status, headers, body) in zip(sent, responses):
        want = lines[text] + b"\n"
        want_status = 400 if b'"error":"not an address"' in want else 200
        statuses.add(status)
        if (status, body, headers.get("content-type")) != (want_status, want, CONTENT_TYPE):
            failures.append(f"{text!r} {encoding}: status {status}, {body!r}, "
                            f"{headers.get('content-type')!r}; expected {want_status}, {want!r}")
    no_failures(failures)
    assert statuses == {200, 400}


SPELLED = [  # (query, the text looked up)
    (b"ip=%3A%3Affff%3A58.67.160.1", b"::ffff:58.67.160.1"),
    (b"ip=%3a%3aFFFF%3a58.67.160.1", b"::FFFF:58.67.160.1"),
    (b"ip=58%2E67%2e160%2E1", b"58.67.160.1"),
    (b"ip=+58.67.160.1+", b" 58.67.160.1 "),
    (b"ip=%0958.67.160.1%20", b"\t58.67.160.1 "),
    (b"%69%70=58.67.160.1", b"58.67.160.1"),
    (b"i%70=58.67.160.1", b"58.67.160.1"),
    (b"a=1&ip=58.67.160.1&b=2", b"58.67.160.1"),
    (b"&&ip=58.67.160.1&", b"58.67.160.1"),
    (b"IP=1.2.3.4&ip=58.67.160.1&ipx=5.6.7.8&xip=6.7.8.9", b"58.67.160.1"),
    (b"ip=58.67.160.1&x=%", b"58.67.160.1"),
    (b"x=%26ip%3D1.2.3.4&ip=58.67.160.1", b"58.67.160.1"),
    (b"ip=61.133.167.5", b"61.133.167.5"),
    (b"ip=8.8.8.8", b"8.8.8.8"),
    (b"ip=240e%3A%3A1", b"240e::1"),
    (b"ip=%3A%3A1", b"::1"),
]


@pytest.mark.parametrize("text", CARRYING)
def test_ipv6_carrying_an_ipv4_address_answers_as_it(server, vantelric, reference, text):
    [line] = json_lines(vantelric, reference, [b"58.67.160.1"])
    want = json.loads(line)
    want["address"] = text.decode()
    with server.connect() as connection:
        status, _, body = connection.get(b"/lookup?ip=" + urllib.parse.quote(text).encode())
    assert status == 200
    assert list(json.loads(body).items()) == list(want.items())


@pytest.mark.parametrize("query, text", SPELLED, ids=[q.decode() for q, _ in SPELLED])
def test_parameter_decoded(server, vantelric, reference, query, text):
    [line] = json_lines(vantelric, reference, [text])
    with server.connect() as connection:
        status, headers, body = connection.get(b"/lookup?" + query)
    assert (status, body) == (200, line + b"\n")
    assert headers["content-type"] == CONTENT_TYPE


NOT_ADDRESSES = [  # (query, the text looked up)
    (b"ip=", b""),
    (b"ip", b""),
    (b"ip=+", b" "),
    (b"ip=58.67.160", b"58.67.160"),
    (b"ip=58.67.160.1%", b"58.67.160.1%"),
    (b"ip=58.67.160.1%2", b"58.67.160.1%2"),
    (b"ip=58.67.160.1%zz", b"58.67.160.1%zz"),
    (b"ip=5%8.67.160.1", b"5%8.67.160.1"),
    (b"ip=%%35%38.67.160.1", b"%58.67.160.1"),
    (b"ip=%2558.67.160.1", b"%58.67.160.1"),
    (b"ip=58.67.160.1%00", b"58.67.160.1\0"),
    (b"ip=58.67.160.1%0A", b"58.67.160.1\n"),
    (b"ip=58.67.160.1%26ip%3D1.2.3.4", b"58.67.160.1&ip=1.2.3.4"),
    (b"ip=58.67.160.1+80", b"58.67.160.1 80"),
    (b"ip=%EF%BC%958.67.160.1", b"\xef\xbc\x958.67.160.1"),
    (b"ip=" + b"%09" * 246 + b"58.67.160.1", b"\t" * 246 + b"58.67.160.1"),
    (b"ip=" + b"1" * 6000, b"1" * 6000),
    # Hostile values: each must come back as valid JSON.
    (b"ip=%22%5C%0A", b'"\\\n'),
    (b'ip="\\', b'"\\'),
    (b"ip=%FF%FE", b"\xff\xfe"),
    (b'ip=\xff"', b'\xff"'),
    (b"ip=%C0%AF", b"\xc0\xaf"),
    (b"ip=%ED%A0%80", b"\xed\xa0\x80"),
    (b"ip=%E4%B8", b"\xe4\xb8"),
    (b"ip=%F4%90%80%80", b"\xf4\x90\x80\x80"),
    (b"ip=%E2%80%A8%E2%80%A9", "\u2028\u2029".encode()),
    (b"ip=%00%01%1F%7F%08%0C", b"\0\x01\x1f\x7f\x08\x0c"),
    (b"ip=%3C/script%3E", b"</script>"),
    (b"ip=%7B%22a%22%3A1%7D", b'{"a":1}'),
    (b"ip=" + "北京".encode(), "北京".encode()),
]


@pytest.mark.parametrize("query, text", NOT_ADDRESSES,
                         ids=[repr(q[:40])[2:-1] for q, _ in NOT_ADDRESSES])
def test_not_an_address_is_400_with_its_json(server, query, text):
    with server.connect() as connection:
        status, headers, body = connection.get(b"/lookup?" + query)
    assert status == 400
    assert headers["content-type"] == CONTENT_TYPE
    assert body.endswith(b"\n") and body.count(b"\n") == 1
    parsed = json.loads(body)
    want = {"address": text.decode("utf-8", "replace"), "region": "", "city": "",
            "carrier": "", "error": "not an address"}
    assert list(parsed.items()) == list(want.items())


def test_not_an_address_as_the_command_writes_it(server, vantelric, reference):
    """Byte for byte, also where the text needs escaping in JSON."""
    texts = [text for query, text in NOT_ADDRESSES if b"\0" not in text and b"\n" not in text]
    requests = [(b"/lookup?" + query, []) for query, text in NOT_ADDRESSES if text in texts]
    with server.connect() as connection:
        responses = connection.get_many(requests)
    failures = [f"{text!r}: {body!r}, the command {line!r}"
                for text, (_, _, body), line in zip(texts, responses,
                                                    json_lines(vantelric, reference, texts))
                if body != line + b"\n"]
    no_failures(failures)


@pytest.mark.parametrize("query, error", [
    (b"", "no ip parameter"), (b"?", "no ip parameter"), (b"?x=1", "no ip parameter"),
    (b"?IP=58.67.160.1", "no ip parameter"), (b"?ipx=58.67.160.1", "no ip parameter"),
    (b"?i%2570=58.67.160.1", "no ip parameter"), (b"?%3D=58.67.160.1", "no ip parameter"),
    (b"?ip%3D58.67.160.1", "no ip parameter"),
    (b"?ip=58.67.160.1&ip=58.67.160.1", "more than one ip parameter"),
    (b"?ip=58.67.160.1&%69p=1.2.3.4", "more than one ip parameter"),
    (b"?ip&ip=58.67.160.1", "more than one ip parameter"),
    (b"?ip=1.2.3.4&x=1&ip=", "more than one ip parameter"),
])
def test_no_parameter_or_more_than_one_is_400(server, query, error):
    with server.connect() as connection:
        status, headers, body = connection.get(b"/lookup" + query)
    assert (status, headers["content-type"]) == (400, CONTENT_TYPE)
    assert body == b'{"error":"' + error.encode() + b'"}\n'


@pytest.mark.parametrize("query", [b"?ip=58.67.160.1", b"?ip=58.67.160", b"", b"?ip=1&ip=2"])
def test_head_is_get_without_the_body(server, query):
    with server.connect() as connection:
        got = connection.get(b"/lookup" + query)
        head = connection.request(b"HEAD", b"/lookup" + query)
        # Had HEAD sent a body, this answer would be read from its bytes.
        after = connection.get(b"/lookup?ip=61.133.167.5")
    assert head[0] == got[0]
    assert head[1]["content-type"] == CONTENT_TYPE
    assert int(head[1]["content-length"]) == len(got[2]) > 0
    assert after[0] == 200 and json.loads(after[2])["address"] == "61.133.167.5"


@pytest.mark.parametrize("method, body", [
    (b"POST", None), (b"POST", b"ip=58.67.160.1"), (b"PUT", b"58.67.160.1"), (b"DELETE", None),
    (b"OPTIONS", None), (b"PATCH", b"{}"), (b"PROPFIND", None)])
def test_other_methods_are_405_with_allow(server, method, body):
    with server.connect() as connection:
        status, headers, answer = connection.request(method, b"/lookup?ip=58.67.160.1",
                                                     body=body)
        after = connection.get(b"/lookup?ip=61.133.167.5")
    assert (status, headers.get("allow"), headers["content-type"]) == (405, b"GET, HEAD",
                                                                      CONTENT_TYPE)
    assert json.loads(answer) == {"error": "method not allowed"}
    # The body was read, not taken for the next request.
    assert after[0] == 200 and json.loads(after[2])["address"] == "61.133.167.5"


@pytest.mark.parametrize("headers, body", [
    ([], b"ip=1.2.3.4"),
    ([(b"Content-Type", b"application/x-www-form-urlencoded")], b"ip=1.2.3.4&ip=5.6.7.8"),
    ([(b"Transfer-Encoding", b"chunked")], b"a\r\nip=1.2.3.4\r\n0\r\n\r\n"),
], ids=["content-length", "form", "chunked"])
def test_get_with_a_body_answers_the_query(server, vantelric, reference, headers, body):
    [line] = json_lines(vantelric, reference, [b"58.67.160.1"])
    with server.connect() as connection:
        if headers and headers[0][0] == b"Transfer-Encoding":
            connection.socket.sendall(connection.request_bytes(b"/lookup?ip=58.67.160.1",
                                                               headers) + body)
            status, _, answer = connection.read_response()
        else:
            status, _, answer = connection.request(b"GET", b"/lookup?ip=58.67.160.1", headers,
                                                   body)
        after = connection.get(b"/lookup?ip=61.133.167.5")
    assert (status, answer) == (200, line + b"\n")
    assert after[0] == 200 and json.loads(after[2])["address"] == "61.133.167.5"


def test_variables_keep_their_address_in_a_service_location(server, vantelric, reference):
    region, _, carrier = answers(vantelric, reference, ["61.133.167.5"])["61.133.167.5"]
    with server.connect() as connection:
        status, headers, body = connection.get(b"/with-variables?ip=58.67.160.1",
                                               [(b"X-Client-IP", b"61.133.167.5")])
    assert status == 200
    assert json.loads(body)["address"] == "58.67.160.1"
    assert headers["x-region"].decode() == region
    assert headers["x-carrier"].decode() == carrier
    assert json.loads(headers["x-json"])["address"] == "61.133.167.5"


@pytest.mark.parametrize("body, message", [
    ("server { listen 127.0.0.1:{port}; location / { vantelric_service x; } }",
     "invalid number of arguments"),
    ("server { listen 127.0.0.1:{port}; vantelric_service; }", "is not allowed here"),
    ("vantelric_service;", "is not allowed here"),
    ("server { listen 127.0.0.1:{port}; location / { if ($arg_a) { vantelric_service; } } }",
     "is not allowed here"),
    ("server { listen 127.0.0.1:{port}; location / { vantelric_service; vantelric_service; } }",
     "is duplicate"),
])
def test_configuration_error(module, body, message):
    status, output = Nginx([module], body).check()
    assert status != 0 and message in output, output


def readme_service():
    """The README's service: (its server block, [(a curl command, what it
    prints)])."""
    readme = (REPOSITORY / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"^```(\w*)\n(.*?)^```$", readme, re.M | re.S)
    index = next(i for i, (kind, text) in enumerate(blocks)
                 if kind == "nginx" and "vantelric_service;" in text)
    transcript = blocks[index + 1][1]
    examples = re.findall(r"^\$ (curl .*)\n((?:(?!\$ ).*\n)*)", transcript, re.M)
    return blocks[index][1], examples


def test_readme_service_answers_as_shown(module):
    block, examples = readme_service()
    assert "listen 127.0.0.1:8080;" in block and len(examples) >= 3
    for server in started([module], block.replace("127.0.0.1:8080", "127.0.0.1:{port}")):
        for command, shown in examples:
            command = command.replace("127.0.0.1:8080", f"127.0.0.1:{server.port}")
            run = subprocess.run(["bash", "-c", command], capture_output=True, text=True,
                                 timeout=60, stdin=subprocess.DEVNULL)
            # (curl's progress meter goes to standard error off a terminal.)
            assert (run.returncode, run.stdout) == (0, shown), (command, run.stderr)
