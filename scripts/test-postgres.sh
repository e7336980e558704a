#!/usr/bin/env bash
# The PostgreSQL extension, as root on Debian 12: installs what is missing,
# builds and installs the extension into Debian's PostgreSQL 15
# (postgres/install.sh), builds the vantelric command whose answers the
# tests compare against, and runs postgres/tests/test.sh, which tests the
# extension in a throwaway cluster on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
VANTELRIC_WARNINGS_AS_ERRORS=1 bash postgres/install.sh
cmake --build --preset default --target vantelric_cli
bash postgres/tests/test.sh
