# usage: source postgres/cluster.sh (from a bash script), then cluster_start
#
# Sourced by the extension's tests and benchmark: a throwaway PostgreSQL
# cluster, as root on Debian with the packages of scripts/install-deps.sh.
# Run on its own, it only answers --help.
#
# cluster_start [SETTING=VALUE...]
#   makes a cluster with initdb, as the postgres user, in a new temporary
#   folder owned by postgres (mode 700), and starts it listening on 127.0.0.1
#   only, on a free port, with its socket in that folder; extra server
#   settings may be given. The superuser postgres gets a random password and
#   every connection must give it. Sets PGHOST, PGPORT, PGUSER and PGPASSFILE
#   for psql, and installs an exit trap that stops the server by its process
#   id and removes the folder, also when the script fails or is interrupted.
# cluster_stop
#   does that at once; the exit trap calls it.
# cluster_log
#   prints the server's log to standard error.

# Run rather than sourced: --help prints the comment above; anything else is
# a wrong use.
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  help() { sed -n '1,/^[^#]\|^$/s/^# \{0,1\}//p' "$0"; }
  for argument in "$@"; do
    if [[ $argument == -h || $argument == --help ]]; then
      help
      exit 0
    fi
  done
  echo "postgres/cluster.sh: source this file from a bash script; it does nothing on its own" >&2
  help | sed '/^$/,$d' >&2
  exit 2
fi

pg_bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
cluster_folder=
cluster_pid=

cluster_stop() {
  if [[ -n $cluster_pid ]] && kill -0 "$cluster_pid" 2>/dev/null; then
    # SIGINT is the fast shutdown: sessions are ended, nothing is kept.
    kill -INT "$cluster_pid"
    local waited=0
    while kill -0 "$cluster_pid" 2>/dev/null && ((waited < 600)); do
      sleep 0.1
      waited=$((waited + 1))
    done
    if kill -0 "$cluster_pid" 2>/dev/null; then
      echo "cluster: server $cluster_pid did not stop in 60 s; killing it" >&2
      kill -KILL "$cluster_pid" 2>/dev/null || true
    fi
  fi
  cluster_pid=
  if [[ -n $cluster_folder ]]; then
    rm -rf "$cluster_folder"
    cluster_folder=
  fi
}

cluster_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cluster_start() {
  trap cluster_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  cluster_folder=$(mktemp -d /tmp/vantelric-pg.XXXXXXXX)
  chown postgres:postgres "$cluster_folder"
  chmod 700 "$cluster_folder"

  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  (umask 077 && printf '%s\n' "$password" >"$cluster_folder/password")
  chown postgres:postgres "$cluster_folder/password"
  runuser -u postgres -- "$pg_bin/initdb" -D "$cluster_folder/data" -U postgres \
    --pwfile="$cluster_folder/password" --auth=scram-sha-256 -E UTF8 --no-locale \
    >"$cluster_folder/initdb.log" 2>&1 || {
    cat "$cluster_folder/initdb.log" >&2
    return 1
  }

  local settings=(-c listen_addresses=127.0.0.1 -c "unix_socket_directories=$cluster_folder"
                  -c fsync=off -c full_page_writes=off)
  local setting
  for setting in "$@"; do
    settings+=(-c "$setting")
  done

  # Another program may take the port between the probe and the start: try
  # a few ports.
  local attempt port
  for attempt in 1 2 3 4 5; do
    port=$(cluster_free_port)
    if runuser -u postgres -- "$pg_bin/pg_ctl" -D "$cluster_folder/data" -l "$cluster_folder/server.log" \
         -w -t 60 -o "${settings[*]@Q} -c port=$port" start >/dev/null; then
      cluster_pid=$(head -n 1 "$cluster_folder/data/postmaster.pid")
      break
    fi
    echo "cluster: the server did not start on port $port (attempt $attempt)" >&2
    tail -n 5 "$cluster_folder/server.log" >&2 || true
  done
  [[ -n $cluster_pid ]] || return 1

  export PGHOST=127.0.0.1 PGPORT=$port PGUSER=postgres PGPASSFILE=$cluster_folder/pgpass
  (umask 077 && printf '127.0.0.1:%s:*:postgres:%s\n' "$port" "$password" >"$PGPASSFILE")
  echo "cluster: PostgreSQL $("$pg_bin/postgres" -V | awk '{print $3}') on 127.0.0.1:$port, pid $cluster_pid, in $cluster_folder"
}

# Prints the server's log, for a failure's context.
cluster_log() {
  [[ -n $cluster_folder ]] && cat "$cluster_folder/server.log" >&2
}
