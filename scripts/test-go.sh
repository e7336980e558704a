#!/usr/bin/env bash
# usage: test-go.sh
#
# The Go package (go/): builds the project (preset default), installs it with
# cmake --install into a temporary prefix, and with pkg-config pointed there
# runs go vet and go test in go/, offline (GOPROXY=off), once plainly and
# once under the race detector with cgo's full pointer checks, against the
# vantelric command; runs the package's benchmarks and bench/go_lookup.sh
# briefly, so that they keep working; then builds the README's Go program in
# a fresh module with a replace to a copy of go/, linked with an rpath to the
# installed tree, and checks that it prints what the README shows.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
repository=$PWD

bash scripts/install-deps.sh --go

cmake --preset default
cmake --build --preset default

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install build --prefix "$prefix" >/dev/null

export GOFLAGS=-mod=mod GOPROXY=off GOWORK=off
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir vantelric_c)
# The programs find the library through an rpath, as the README says. Go's
# build cache does not see what pkg-config answers (go help cache); the
# rpath, new with each temporary prefix, also keeps it from reusing a build
# linked against an earlier tree.
export CGO_LDFLAGS="-g -O2 -Wl,-rpath,$libdir"

(
  cd go
  export VANTELRIC_COMMAND=$repository/build/tools/command/vantelric
  test -z "$(gofmt -l .)" || { echo "test-go: not formatted by gofmt: $(gofmt -l .)" >&2; exit 1; }
  go vet ./...
  go test -count=1 -v ./...
  GODEBUG=cgocheck=2 go test -count=1 -race ./...
  go test -count=1 -run '^$' -bench . -benchtime 1000x ./... >/dev/null
)
bash bench/go_lookup.sh --count 1 --benchtime 1000x >/dev/null

# The README's program, in a fresh module that finds a copy of go/ through a
# replace (README: Go), built as a user builds it: pkg-config at build time,
# the library found through the rpath at run time. It must print what the
# README shows under `$ go run .`.
cp -r go "$scratch/vantelric-go"
consumer=$scratch/consumer
mkdir "$consumer"
readme_go() {  # the lines of README.md's Go section after the line $1, up to the block's end
  awk -v start="$1" '/^## /{go = ($0 == "## Go")} go && $0 == start {keep = 1; next}
                     keep && /^```$/ {exit} keep {print}' README.md
}
readme_go '```go' >"$consumer/main.go"
readme_go '```go-mod' | sed "s#/path/to/vantelric/go#$scratch/vantelric-go#" >"$consumer/go.mod"
readme_go '$ go run .' >"$scratch/want"
[[ -s $consumer/main.go && -s $consumer/go.mod && -s $scratch/want ]] ||
  { echo "test-go: README.md's Go section lacks its program, go.mod or output" >&2; exit 1; }
(
  cd "$consumer"
  go build -o consumer .
  env -u LD_LIBRARY_PATH ./consumer >"$scratch/got"
)
diff -u "$scratch/want" "$scratch/got" ||
  { echo "test-go: the README's Go program printed other lines than the README shows" >&2; exit 1; }
echo "test-go: the README's Go program, in a fresh module, printed what the README shows"
