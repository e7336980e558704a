#!/usr/bin/env bash
# usage: bash bench/go_lookup.sh [--count N] [--benchtime TIME]
#
# The Go package (go/) beside the MMDB readers of Go, maxminddb-golang and
# geoip2-golang (Debian's golang-github-oschwald-*-dev, used offline),
# reading Vantelric's MMDB export, on the same 1,000,000 addresses (the china
# list of bench/address_lists.h, made with its seed): one lookup, and the
# package's LookupMany, in ns per address.
#
# As root on Debian 12, from anywhere: installs what is missing, builds the
# library (preset command, optimised), installs it into a temporary prefix,
# writes the MMDB file with scripts/export-mmdb.sh, and runs bench/go/ in a
# module made in a temporary folder. Before timing, TestReadersAgree checks
# that the readers answer as the package does on 100,000 of the addresses
# (the run fails otherwise). Runs each benchmark N times (--count, default
# 5) for TIME each (--benchtime, go test's form: 1s, the default, or 1000x),
# then prints the median of each and its ratio to vantelric.Lookup.
set -euo pipefail
source "$(dirname "$0")/../scripts/usage.sh"

count=5 benchtime=1s
while (($#)); do
  case $1 in
    -h | --help) usage && exit 0 ;;
    --count) (($# >= 2)) || usage_error "--count needs N"; count=$2; shift 2 ;;
    --benchtime) (($# >= 2)) || usage_error "--benchtime needs TIME"; benchtime=$2; shift 2 ;;
    *) usage_error "unknown argument: $1" ;;
  esac
done
cd "$(dirname "$0")/.."
repository=$PWD

bash scripts/install-deps.sh --go
cmake --workflow --preset command >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install build-command --prefix "$scratch/prefix" >/dev/null
bash scripts/export-mmdb.sh "$scratch/vantelric-city.mmdb"

# Debian's sources of the readers, with go.mod files cut to what their
# library code needs: the ones they ship also require the modules of their
# own tests (testify), which are not there offline.
gocode=/usr/share/gocode/src
mkdir -p "$scratch/gocode"
for reader in maxminddb-golang geoip2-golang; do
  cp -r "$gocode/github.com/oschwald/$reader" "$scratch/gocode/$reader"
  rm -f "$scratch/gocode/$reader"/*_test.go "$scratch/gocode/$reader/go.sum"
done
cat >"$scratch/gocode/maxminddb-golang/go.mod" <<'EOF'
module github.com/oschwald/maxminddb-golang

go 1.9

require golang.org/x/sys v0.0.0
EOF
cat >"$scratch/gocode/geoip2-golang/go.mod" <<'EOF'
module github.com/oschwald/geoip2-golang

go 1.9

require github.com/oschwald/maxminddb-golang v1.8.0
EOF

module=$scratch/bench
mkdir -p "$module"
cp bench/go/*.go "$module/"
cat >"$module/go.mod" <<EOF
module vantelric.invalid/bench

go 1.19

require (
	github.com/oschwald/geoip2-golang v1.4.0
	github.com/oschwald/maxminddb-golang v1.8.0
	vantelric.invalid/vantelric v0.2.0
)

replace (
	github.com/oschwald/geoip2-golang => $scratch/gocode/geoip2-golang
	github.com/oschwald/maxminddb-golang => $scratch/gocode/maxminddb-golang
	golang.org/x/sys => $gocode/golang.org/x/sys
	vantelric.invalid/vantelric => $repository/go
)
EOF

export GOFLAGS=-mod=mod GOPROXY=off GOWORK=off
export PKG_CONFIG_PATH=$scratch/prefix/lib/pkgconfig
# The library found through an rpath; new with each temporary prefix, it also
# keeps Go's build cache, which does not see what pkg-config answers, from
# reusing a build linked against an earlier tree.
export CGO_LDFLAGS="-g -O2 -Wl,-rpath,$(pkg-config --variable=libdir vantelric_c)"
export VANTELRIC_REPOSITORY=$repository VANTELRIC_MMDB=$scratch/vantelric-city.mmdb
cd "$module"
echo "go_lookup: $(go version), load average $(cut -d' ' -f1-3 /proc/loadavg)"
go test -run . -bench . -count "$count" -benchtime "$benchtime" | tee "$scratch/output"
echo "go_lookup: load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The median of each benchmark's runs, and its ratio to vantelric.Lookup.
awk '$1 ~ /^BenchmarkChina\// {
       name = $1; sub(/^BenchmarkChina\//, "", name); sub(/-[0-9]+$/, "", name)
       times[name] = times[name] " " $3
     }
     END {
       for (name in times) {
         n = split(substr(times[name], 2), values, " ")
         for (i = 1; i <= n; i++)
           for (j = i + 1; j <= n; j++)
             if (values[j] + 0 < values[i] + 0) { t = values[i]; values[i] = values[j]; values[j] = t }
         median[name] = n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
       }
       printf "%-22s %12s %10s\n", "median of " n " runs", "ns/address", "ratio"
       for (name in median)
         printf "%-22s %12.1f %10.2f\n", name, median[name], median[name] / median["vantelric.Lookup"]
     }' "$scratch/output" | sort -k2 -n
