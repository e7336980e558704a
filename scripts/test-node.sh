#!/usr/bin/env bash
# usage: test-node.sh
#
# The Node.js package: packs a clean copy of the repository's node/ with
# `npm pack`, installs the tarball into a fresh project in a temporary folder
# (npm builds it there with its own node-gyp; node-addon-api and, for the
# type check, TypeScript come from the npm registry), shows that it answers
# (the README's first example), and runs its tests there with `node --test`
# against the vantelric command and libvantelric_c of the CMake build (built
# here if needed). Then installs the clean copy's node/ by its path, as
# `npm install PATH/TO/node`, into another fresh project, and looks up there
# too. Uses the machine's Node.js and npm.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
repository=$PWD

bash scripts/install-deps.sh
# Node.js and npm are the machine's own (never Debian's nodejs, npm or
# node-gyp packages, which would replace them).
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "test-node: $tool is not installed" >&2; exit 1; }
done

# The command and the C interface that the package is held against.
cmake --preset default
cmake --build --preset default --target vantelric_cli vantelric_c

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A clean copy: the repository's files as git sees them (committed or not,
# nothing it ignores), so no build output of the working tree gets in.
mkdir "$scratch/copy"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [[ -e $file ]] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$scratch/copy"

(cd "$scratch/copy/node" && npm pack --silent --pack-destination "$scratch" >/dev/null)
tarball=$(echo "$scratch"/vantelric-*.tgz)

project=$scratch/project
mkdir "$project"
cd "$project"
npm init --yes >/dev/null
npm install --no-audit --no-fund "$tarball"
# Beside it, not into it: TypeScript for the type check, maxmind for the
# benchmark.
npm install --no-audit --no-fund --no-save typescript@5 maxmind@5

# The README's first example, as a user types it.
shown=$(node -e 'console.log(require("vantelric").lookup("58.67.160.1"))')
echo "$shown"
[[ $shown == *广东* && $shown == *佛山* ]] || { echo "test-node: wrong answer" >&2; exit 1; }

# The tests, copied beside the installed package so that they load it.
cp -r "$repository/node/test" "$project/test"
VANTELRIC_REPOSITORY=$repository \
  VANTELRIC_COMMAND=$repository/build/tools/command/vantelric \
  VANTELRIC_C_LIBRARY=$repository/build/capi/libvantelric_c.so.1 \
  node --test --test-reporter=spec test/*.test.js test/*.test.mjs

# Installed by its path: npm links the folder and builds it in place.
linked=$scratch/linked
mkdir "$linked"
cd "$linked"
npm init --yes >/dev/null
npm install --no-audit --no-fund "$scratch/copy/node"
shown=$(node -e 'console.log(require("vantelric").lookup("58.67.160.1"))')
echo "$shown"
[[ $shown == *广东* && $shown == *佛山* ]] || { echo "test-node: wrong answer (linked)" >&2; exit 1; }

# The package's benchmark, briefly, so that it keeps working (the full runs
# and their figures are in bench/README.md).
bash "$repository/scripts/export-mmdb.sh" "$scratch/vantelric-city.mmdb"
NODE_PATH=$project/node_modules node "$repository/bench/node_lookup.js" \
  --mmdb "$scratch/vantelric-city.mmdb" --count 20000 --repeat 1 >/dev/null
