"""Runs Debian's nginx for a test, on 127.0.0.1 only (or, for the tests of
IPv6 clients, on the IPv6 loopback address ::1 only), and talks HTTP to it.

Each server gets a free port and a temporary folder holding its prefix,
configuration, pid file, logs and temporary files. It runs in the foreground
(`daemon off`) as a child of the test, so it is stopped by the process id the
test holds, also when a test fails; the folder is removed afterwards.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

NGINX = "/usr/sbin/nginx"


def family(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def free_port(host="127.0.0.1"):
    with socket.socket(family(host)) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def ipv6_loopback_missing():
    """Why this machine cannot listen and connect on ::1, or None when it can."""
    try:
        with socket.socket(socket.AF_INET6) as server:
            server.bind(("::1", 0))
            server.listen(1)
            with socket.create_connection(server.getsockname()[:2], timeout=5):
                pass
    except OSError as error:
        return f"no IPv6 loopback address ::1 here ({error})"
    return None


class Nginx:
    """One nginx master process with the given `load_module` paths and the
    body of its http block. In `http_body`, {port} is the port to listen on
    and {folder} the server's temporary folder. `host` is the address the
    body listens on, where the port is found free and connections go:
    127.0.0.1, or ::1 (written [::1] in `listen`)."""

    def __init__(self, modules, http_body, env=None, worker_processes=1, host="127.0.0.1"):
        self.modules = [os.path.abspath(module) for module in modules]
        self.http_body = http_body
        self.env = env
        self.worker_processes = worker_processes
        self.host = host
        self.folder = None
        self.process = None
        self.port = None

    def configuration(self):
        folder = self.folder
        loads = "".join(f"load_module {module};\n" for module in self.modules)
        body = self.http_body.replace("{port}", str(self.port)).replace("{folder}", folder)
        return f"""{loads}
daemon off;
worker_processes {self.worker_processes};
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    # Tests send thousands of requests on one connection.
    keepalive_requests 100000000;
    client_body_temp_path {folder}/client_body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
{body}
}}
"""

    def check(self):
        """Runs `nginx -t` on the configuration without starting a server;
        returns (exit status, what nginx printed)."""
        with tempfile.TemporaryDirectory(prefix="vantelric-nginx-") as folder:
            self.folder, self.port = folder, free_port(self.host)
            conf = os.path.join(folder, "nginx.conf")
            with open(conf, "w", encoding="utf-8") as out:
                out.write(self.configuration())
            run = subprocess.run([NGINX, "-t", "-p", folder + "/", "-c", conf, "-e",
                                  folder + "/error.log"], env=self.env, capture_output=True,
                                 text=True, stdin=subprocess.DEVNULL)
            self.folder = None
            return run.returncode, run.stdout + run.stderr

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="vantelric-nginx-")
        # Workers run as an unprivileged user when started as root; they
        # write the logs and temporary files of this folder.
        os.chmod(self.folder, 0o755)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        # A port found free may be taken before nginx binds it: try again.
        for attempt in range(5):
            self.port = free_port(self.host)
            conf = os.path.join(self.folder, "nginx.conf")
            with open(conf, "w", encoding="utf-8") as out:
                out.write(self.configuration())
            self.process = subprocess.Popen(
                [NGINX, "-p", self.folder + "/", "-c", conf, "-e", self.folder + "/error.log"],
                env=self.env, stdin=subprocess.DEVNULL)
            if self._wait_until_listening():
                return
            self.process.wait()
            if "Address already in use" not in self.error_log():
                break
        raise RuntimeError(f"nginx did not start (exit {self.process.returncode}):\n"
                           f"{self.error_log()}")

    def _wait_until_listening(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                socket.create_connection((self.host, self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            # TERM makes the master stop its workers and exit.
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "error.log"), encoding="utf-8",
                      errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def connect(self):
        return Connection(self.port, self.host)


class Connection:
    """A keep-alive HTTP/1.1 connection that sends requests as raw bytes, so
    that a test controls every byte of the target and the headers, and may
    send many requests before reading their answers (pipelining)."""

    def __init__(self, port, host="127.0.0.1"):
        self.socket = socket.create_connection((host, port), timeout=30)
        self.buffer = b""

    def close(self):
        self.socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    @staticmethod
    def request_bytes(target, headers=(), host=b"127.0.0.1", method=b"GET", body=None):
        """A request; with a body (bytes), its Content-Length too."""
        lines = [method + b" " + target + b" HTTP/1.1", b"Host: " + host]
        lines += [name + b": " + value for name, value in headers]
        if body is not None:
            lines.append(b"Content-Length: " + str(len(body)).encode())
        return b"\r\n".join(lines) + b"\r\n\r\n" + (body or b"")

    def _read_until(self, marker):
        while marker not in self.buffer:
            data = self.socket.recv(1 << 16)
            if not data:
                raise ConnectionError("nginx closed the connection")
            self.buffer += data
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def _read_exactly(self, size):
        while len(self.buffer) < size:
            data = self.socket.recv(1 << 16)
            if not data:
                raise ConnectionError("nginx closed the connection")
            self.buffer += data
        body, self.buffer = self.buffer[:size], self.buffer[size:]
        return body

    def read_response(self, head_only=False):
        """Returns (status, headers as a dict of lower-case names, body).
        With head_only (the answer to HEAD), no body is read, whatever
        Content-Length says."""
        head = self._read_until(b"\r\n\r\n").split(b"\r\n")
        status = int(head[0].split(b" ")[1])
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(b":")
            headers[name.strip().lower().decode()] = value.strip()
        if head_only:
            return status, headers, b""
        return status, headers, self._read_exactly(int(headers.get("content-length", b"0")))

    def get(self, target, headers=(), host=b"127.0.0.1"):
        self.socket.sendall(self.request_bytes(target, headers, host))
        return self.read_response()

    def request(self, method, target, headers=(), body=None):
        """Sends one request with any method (bytes) and an optional body;
        returns its response as read_response does."""
        self.socket.sendall(self.request_bytes(target, headers, method=method, body=body))
        return self.read_response(head_only=method == b"HEAD")

    def get_many(self, requests, batch=500):
        """Sends each (target, headers) and returns the responses in order,
        `batch` requests written at a time before their answers are read."""
        responses = []
        for first in range(0, len(requests), batch):
            chunk = requests[first:first + batch]
            self.socket.sendall(b"".join(self.request_bytes(t, h) for t, h in chunk))
            responses += [self.read_response() for _ in chunk]
        return responses
