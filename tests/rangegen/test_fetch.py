import hashlib
import io
import os
import tarfile
import tempfile
import unittest

import fixtures  # noqa: F401  (puts the converter on sys.path)

import fetch


def tgz(path, members):
    with tarfile.open(path, "w:gz") as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


class Pins(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.payload = b"tiny source"
        self.package = "tiny@1.0.0"
        fetch.PINS[self.package] = {
            "tgz": "tiny-1.0.0.tgz",
            "tgz_sha256": "0" * 64,
            "files": {"package/data/tiny.db":
                      hashlib.sha256(self.payload).hexdigest()},
        }
        self.addCleanup(fetch.PINS.pop, self.package)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_given_file_and_given_tgz_are_checked(self):
        good_tgz, bad_tgz = self.path("good.tgz"), self.path("bad.tgz")
        tgz(good_tgz, {"package/data/tiny.db": self.payload})
        tgz(bad_tgz, {"package/data/tiny.db": self.payload + b"!"})
        plain = self.path("tiny.db")
        with open(plain, "wb") as f:
            f.write(self.payload)
        for path in (good_tgz, plain):
            with self.subTest(path=os.path.basename(path)):
                files = fetch.package_files(self.package, path=path)
                self.assertEqual(files, {"package/data/tiny.db": self.payload})
        with self.assertRaisesRegex(fetch.FetchError, "sha256"):
            fetch.package_files(self.package, path=bad_tgz)
        files = fetch.package_files(self.package, path=bad_tgz,
                                    accept_unpinned=True)
        self.assertEqual(files["package/data/tiny.db"], self.payload + b"!")

    def test_missing_member_is_named(self):
        path = self.path("other.tgz")
        tgz(path, {"package/README.md": b"x"})
        with self.assertRaisesRegex(fetch.FetchError, "package/data/tiny.db"):
            fetch.package_files(self.package, path=path)

    def test_cached_tarball_with_wrong_sha256_is_refused(self):
        # the cached tarball is found without npm; its sha256 is not the pin
        tgz(self.path("tiny-1.0.0.tgz"), {"package/data/tiny.db": self.payload})
        with self.assertRaisesRegex(fetch.FetchError, "expected 0000"):
            fetch.package_files(self.package, cache_dir=self.tmp.name)


if __name__ == "__main__":
    unittest.main()
