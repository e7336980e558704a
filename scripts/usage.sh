#!/usr/bin/env bash
# usage: source "$(dirname "$0")/usage.sh"
#
# The command line that every script of scripts/ shares, sourced by each
# before it does anything. A script's usage is its header comment: the lines
# after the first, up to the first line that is not a comment, starting with
# "usage: NAME ...". This defines:
#   usage              prints the script's usage on standard output
#   usage_error [TEXT] prints TEXT, if given, and the usage on standard
#                      error, and exits 2
#   no_arguments "$@"  for a script that takes no arguments: -h or --help
#                      prints the usage and exits 0, anything else is a
#                      usage error
# Options of a script's own are its to read, with `-h | --help` among them.
# Run rather than sourced, this file prints this and does nothing else.

usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }

usage_error() {
  if (($#)); then
    printf '%s: %s\n' "${0##*/}" "$*" >&2
  fi
  usage >&2
  exit 2
}

no_arguments() {
  if (($# == 1)) && [[ $1 == -h || $1 == --help ]]; then
    usage
    exit 0
  fi
  if (($#)); then
    usage_error "takes no arguments: $*"
  fi
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  no_arguments "$@"
  usage_error "this file is sourced by the other scripts, not run"
fi
