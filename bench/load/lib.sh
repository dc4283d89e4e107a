# Helpers shared by bench/compare and the load tests beside this file: building the service and
# its peers, starting servers on free loopback ports and waiting for their first scrape, reading
# their memory, and running wrk. Sourced, not run.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR=${BUILD_DIR:-$REPO_DIR/build-bench-scripts}
PEERS_BUILD_DIR=$BUILD_DIR/peers
SUMMARY_LUA=$BENCH_DIR/load/summary.lua
SCHEME=http  # https while talking to servers started with TLS_CONFIG

STARTED_PIDS=()

log() { printf '%s\n' "$*" >&2; }

# Fails with a hint when one of the named programs is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { log "missing $tool: run scripts/install-deps bench"; return 1; }
  done
}

# Configures (once) and builds the given targets of the service in $BUILD_DIR.
build_service() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$REPO_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELQ_BUILD_BENCHMARKS=ON \
      -DZELQ_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$@" >/dev/null
}

# Builds the Go and prometheus-cpp peers into $PEERS_BUILD_DIR.
build_peers() {
  mkdir -p "$PEERS_BUILD_DIR"
  (cd "$BENCH_DIR/peers/go" && go_env go build -o "$PEERS_BUILD_DIR/zelq_go_peer" .)
  cmake -S "$BENCH_DIR/peers/cpp" -B "$PEERS_BUILD_DIR/cpp" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$PEERS_BUILD_DIR/cpp" -j "$(nproc)" >/dev/null
}

# Runs a go command against Debian's packaged Go sources, without modules or network.
go_env() {
  GOPATH=/usr/share/gocode GO111MODULE=off GOPROXY=off GOFLAGS= GOCACHE="$PEERS_BUILD_DIR/gocache" "$@"
}

# A scratch folder for this run, removed with every process started through start_background.
make_workdir() {
  WORK=$(mktemp -d /tmp/zelq-bench.XXXXXX)
  chmod 755 "$WORK"  # nginx's workers run as nobody
  exec {SLEEP_FD}<> <(:)
  trap cleanup EXIT
}

cleanup() {
  local pid
  for pid in "${STARTED_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}

# Sleeps a fraction of a second without starting a process.
nap() { read -r -t "$1" -u "$SLEEP_FD" || true; }

# Runs a command in the background with its output in $WORK/NAME.out and .err; sets LAST_PID.
start_background() {
  local name=$1
  shift
  "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  LAST_PID=$!
  STARTED_PIDS+=("$LAST_PID")
}

# True while PID runs (a child that has ended stays a zombie until waited for).
running() {
  local state
  { read -r _ _ state _ <"/proc/$1/stat"; } 2>/dev/null && [ "$state" != Z ]
}

# Stops a process started here with SIGTERM (SIGKILL after 10 s); sets STOPPED_STATUS to its exit
# status. Not to be run in a subshell, which cannot wait for this shell's children.
stop_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do
    running "$pid" || break
    nap 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  STOPPED_STATUS=$?
}

# A self-signed certificate for 127.0.0.1 (server.crt, server.key) and a web configuration file
# serving it with the service's default TLS settings, in $WORK/tls; sets TLS_CONFIG to the line that
# turns TLS on in the bench server's configuration.
make_tls_files() {
  TLS_DIR=$WORK/tls
  mkdir -p "$TLS_DIR"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$TLS_DIR/server.key" -out "$TLS_DIR/server.crt" 2>/dev/null ||
    { log "openssl could not make a certificate"; return 1; }
  printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n' >"$TLS_DIR/web.yml"
  TLS_CONFIG="web_config_file: $TLS_DIR/web.yml"
}

# A loopback port that nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    if ! { exec {probe}<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
      echo "$port"
      return
    fi
    exec {probe}>&-
  done
}

# Sets HTTP_STATUS to the status code of GET PATH on 127.0.0.1:PORT, empty when nothing answers.
# Over plain HTTP it starts no process, so that polling disturbs a starting server as little as
# possible; over TLS it runs curl.
get_status() {
  local port=$1 path=$2 fd line=""
  HTTP_STATUS=""
  if [ "$SCHEME" = https ]; then
    HTTP_STATUS=$(curl -sk -o /dev/null -m 5 -w '%{http_code}' "https://127.0.0.1:$port$path")
    [ "$HTTP_STATUS" = 000 ] && HTTP_STATUS=""
    return 0
  fi
  { exec {fd}<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 0
  printf 'GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' "$path" >&"$fd"
  read -r -t 5 -u "$fd" line
  exec {fd}>&-
  line=${line#HTTP/1.? }
  HTTP_STATUS=${line%% *}
}

# Waits until GET /metrics on PORT answers 200; fails when PID ends first or after TIMEOUT s.
wait_for_scrape() {
  local port=$1 pid=$2 timeout=${3:-10} deadline
  deadline=$((${EPOCHREALTIME/./} + timeout * 1000000))
  while ((${EPOCHREALTIME/./} < deadline)); do
    get_status "$port" /metrics
    [ "$HTTP_STATUS" = 200 ] && return 0
    running "$pid" || return 1
    nap 0.001
  done
  return 1
}

# Resident memory in KiB of PID and its direct children (nginx's workers).
rss_kib() {
  local total=0 pid kib
  for pid in "$1" $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# Copies the log of the running bench server PID (in a folder of its own, removed when it stops) to FILE.
copy_bench_log() {
  local log_path
  log_path=$(find "/proc/$1/fd" -lname '*/bench.log' -printf '%l\n' -quit 2>/dev/null)
  [ -n "$log_path" ] && cp "$log_path" "$2"
}

# Raises the open-file limit as far as allowed, for many connections.
raise_file_limit() {
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
}

# wrk CONNECTIONS DURATION URL [wrk options...]: prints "rps p50_us p99_us requests failed". With
# WRK_CPUS set (a CPU list), wrk runs on those CPUs only.
run_wrk() {
  local connections=$1 duration=$2 url=$3 threads=2 pin=()
  shift 3
  [ "$connections" -lt 2 ] && threads=1
  [ -n "${WRK_CPUS:-}" ] && pin=(taskset -c "$WRK_CPUS")
  "${pin[@]}" wrk -t "$threads" -c "$connections" -d "$duration" -s "$SUMMARY_LUA" "$@" "$url" |
    awk '/^RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); printf "%s ", kv[2] } print "" }'
}
