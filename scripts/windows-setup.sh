#!/usr/bin/env bash
# usage: windows-setup.sh
#
# Makes this Debian 12 machine run the 32-bit Windows programs of the cross
# build under Wine: 32-bit x86 Linux programs must run (Wine's loader is one),
# through qemu-i386 if the kernel cannot run them itself; the project's Wine
# prefix must exist; and a program built with the cross compiler must run in
# it. Run as root by scripts/install-deps.sh --windows, after it installed the
# packages. Safe to run again: every step first checks whether its work is
# already done.
set -euo pipefail
source "$(dirname "$0")/usage.sh"
no_arguments "$@"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=windows-env.sh
source "$here/windows-env.sh"

log() { printf '[windows-setup] %s\n' "$*"; }
die() {
  printf '[windows-setup] error: %s\n' "$*" >&2
  exit 1
}

[[ $(id -u) == 0 ]] || die "run as root"

# --- Running 32-bit x86 Linux programs (Wine's loader is one) ---------------

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT

# A static i386 program that only exits with status 42: it shows whether this
# kernel runs 32-bit programs, by itself or through a binfmt_misc rule.
build_probe() {
  cat >"$probe_dir/probe.s" <<'ASM'
.globl _start
_start:
  movl $1, %eax
  movl $42, %ebx
  int $0x80
ASM
  as --32 -o "$probe_dir/probe.o" "$probe_dir/probe.s"
  ld -m elf_i386 -o "$probe_dir/probe" "$probe_dir/probe.o"
}

runs_i386() {
  local rc=0
  "$probe_dir/probe" 2>/dev/null || rc=$?
  [[ $rc == 42 ]]
}

qemu_bin="$VANTELRIC_QEMU_DIR/usr/bin/qemu-i386"

# Debian's bookworm qemu-user (7.2) is far too slow for Wine; the one in the
# backports suite is fast and its binaries are static, so it is unpacked into
# a folder of its own. apt is pointed at that suite through a temporary list
# and state of its own, leaving the machine's sources and packages untouched.
fetch_qemu() {
  if [[ -x $qemu_bin ]] && "$qemu_bin" --version >/dev/null 2>&1; then
    log "qemu-i386 already unpacked: $("$qemu_bin" --version | head -n1)"
    return
  fi
  local codename mirror arch work
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # The mirror this machine already uses for its main suite, whether its
  # sources name the suite by codename (bookworm) or by class (oldstable).
  mirror=$(apt-get indextargets --format '$(CODENAME) $(RELEASE) $(REPO_URI)' |
    awk -v s="$codename" '$1 == s || $2 == s { print $3; exit }')
  [[ -n $mirror ]] || die "no apt source for the $codename suite to take the mirror from"
  arch=$(dpkg --print-architecture)
  work="$probe_dir/apt"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
  echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "$mirror $codename-backports main" >"$work/sources.list"
  local own=(
    -o Dir::Etc::SourceList="$work/sources.list"
    -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$work/lists"
    -o Dir::Cache="$work/cache"
    -o APT::Architectures="$arch"
    -o APT::Sandbox::User=root
  )
  log "downloading qemu-user from $codename-backports"
  apt-get -q "${own[@]}" update
  (cd "$work/debs" && apt-get -q "${own[@]}" download qemu-user)
  # The package holds an emulator for every architecture; only i386 stays.
  dpkg -x "$work"/debs/qemu-user_*.deb "$work/unpacked"
  rm -rf "$VANTELRIC_QEMU_DIR.new"
  mkdir -p "$VANTELRIC_QEMU_DIR.new/usr/bin"
  cp "$work/unpacked/usr/bin/qemu-i386" "$VANTELRIC_QEMU_DIR.new/usr/bin/"
  rm -rf "$VANTELRIC_QEMU_DIR"
  mv "$VANTELRIC_QEMU_DIR.new" "$VANTELRIC_QEMU_DIR"
  "$qemu_bin" --version | head -n1
}

binfmt=/proc/sys/fs/binfmt_misc

register_qemu() {
  [[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt"
  local rule="$binfmt/$VANTELRIC_BINFMT_NAME"
  if [[ -e $rule ]]; then
    if grep -qx enabled "$rule" && grep -qx "interpreter $qemu_bin" "$rule" &&
      grep -qx 'flags: F' "$rule"; then
      log "binfmt_misc rule $VANTELRIC_BINFMT_NAME already in place"
      return
    fi
    echo -1 >"$rule"
  fi
  # ELF, 32-bit, little-endian, executable or shared object, machine 3 (i386).
  # F: the kernel opens qemu now, so the rule works in any mount namespace.
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  log "registering binfmt_misc rule $VANTELRIC_BINFMT_NAME -> $qemu_bin"
  echo ":$VANTELRIC_BINFMT_NAME:M::$magic:$mask:$qemu_bin:F" >"$binfmt/register"
}

enable_i386() {
  build_probe
  if [[ ${VANTELRIC_I386_VIA_QEMU:-0} != 1 ]] && runs_i386; then
    log "32-bit x86 programs run here"
    return
  fi
  # The kernel may be booted with 32-bit emulation switched off; then i386
  # programs only run when binfmt_misc hands them to qemu-i386.
  log "handing 32-bit x86 programs to qemu-i386"
  fetch_qemu
  register_qemu
  runs_i386 || die "a 32-bit x86 program still does not run"
}

# --- Wine ---------------------------------------------------------------------

make_prefix() {
  if [[ -f $WINEPREFIX/system.reg ]]; then
    log "Wine prefix already made: $WINEPREFIX"
    return
  fi
  log "making the Wine prefix $WINEPREFIX"
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i </dev/null
  wineserver -w
  [[ -f $WINEPREFIX/system.reg ]] || die "wineboot made no prefix"
}

# Builds a console program with the cross compiler and runs it under Wine: the
# whole chain this machine now has to provide.
check_hello() {
  cat >"$probe_dir/hello.cpp" <<'CPP'
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
int main() {
  std::mutex m;
  std::string s;
  std::thread t([&] { std::lock_guard<std::mutex> lock(m); s = "hello from i686"; });
  t.join();
  std::puts(s.c_str());
}
CPP
  i686-w64-mingw32-g++-posix -std=c++20 -O1 -static -o "$probe_dir/hello.exe" "$probe_dir/hello.cpp"
  local out
  out=$(wine "$probe_dir/hello.exe" </dev/null | tr -d '\r')
  wineserver -w
  [[ $out == "hello from i686" ]] || die "hello.exe under Wine printed '$out'"
  log "hello.exe runs under $(wine --version)"
}

start=$SECONDS
enable_i386
make_prefix
check_hello
log "ready in $((SECONDS - start)) s"
