import hashlib
import io
import tarfile

import pytest

import fixtures  # noqa: F401  (puts the converter on sys.path)

import fetch

PACKAGE = "tiny@1.0.0"
PAYLOAD = b"tiny source"


def tgz(path, members):
    with tarfile.open(path, "w:gz") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


@pytest.fixture(autouse=True)
def tiny_pin(monkeypatch):
    """A pinned package of one file, known only for the test."""
    monkeypatch.setitem(fetch.PINS, PACKAGE, {
        "tgz": "tiny-1.0.0.tgz",
        "tgz_sha256": "0" * 64,
        "files": {"package/data/tiny.db": hashlib.sha256(PAYLOAD).hexdigest()},
    })


@pytest.mark.parametrize("kind", ["tgz", "plain file"])
def test_a_given_file_with_the_pinned_sha256_is_read(tmp_path, kind):
    if kind == "tgz":
        path = tmp_path / "good.tgz"
        tgz(path, {"package/data/tiny.db": PAYLOAD})
    else:
        path = tmp_path / "tiny.db"
        path.write_bytes(PAYLOAD)
    files = fetch.package_files(PACKAGE, path=str(path))
    assert files == {"package/data/tiny.db": PAYLOAD}


def test_a_given_tgz_with_another_sha256_is_refused_unless_accepted(tmp_path):
    bad = str(tmp_path / "bad.tgz")
    tgz(bad, {"package/data/tiny.db": PAYLOAD + b"!"})
    with pytest.raises(fetch.FetchError, match="sha256"):
        fetch.package_files(PACKAGE, path=bad)
    files = fetch.package_files(PACKAGE, path=bad, accept_unpinned=True)
    assert files["package/data/tiny.db"] == PAYLOAD + b"!"


def test_missing_member_is_named(tmp_path):
    path = str(tmp_path / "other.tgz")
    tgz(path, {"package/README.md": b"x"})
    with pytest.raises(fetch.FetchError, match="package/data/tiny.db"):
        fetch.package_files(PACKAGE, path=path)


def test_cached_tarball_with_wrong_sha256_is_refused(tmp_path):
    # the cached tarball is found without npm; its sha256 is not the pin
    tgz(tmp_path / "tiny-1.0.0.tgz", {"package/data/tiny.db": PAYLOAD})
    with pytest.raises(fetch.FetchError, match="expected 0000"):
        fetch.package_files(PACKAGE, cache_dir=str(tmp_path))
