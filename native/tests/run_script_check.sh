#!/usr/bin/env bash
# The run script as `make run` uses it, with the headless host in a fresh home:
# it starts the local services and points the editor at them, a second run
# reuses them, each run stops only the services it started, a run whose port is
# taken as its services start points the editor it keeps at them elsewhere, and
# addresses the user gave are used as they are, with no services started.
set -euo pipefail
root=$1
home=$(mktemp -d)
runs=()
cleanup() {
  for p in "${runs[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${runs[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY FENNLOW_IDENTITY_URL FENNLOW_SITE_URL FENNLOW_TEST_HOSTS

fail() {
  echo "FAIL: $*" >&2
  for f in "$home"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
json_member() { node -e 'const v = JSON.parse(process.argv[1])[process.argv[2]];
  process.stdout.write(typeof v === "string" ? v : JSON.stringify(v) ?? "")' "$1" "$2"; }
answers() { curl -sf --max-time 30 "$1/.well-known/openid-configuration" | grep -qF "\"issuer\":\"$1\""; }

# Starts the run script as NAME; sets run_pid, host_url and host_token from the ready line of the
# editor the run keeps. A run that starts services has settled once it says where they are; when
# their port was taken meanwhile, it has stopped its first editor by then and starts another, whose
# ready line follows: the editor kept is the one of the last ready line, once that one answers.
start_run() {
  # Made here, so that reading the ready line never races the shell that opens them.
  : >"$home/$1.out"
  : >"$home/$1.err"
  "$root/scripts/run" >"$home/$1.out" 2>"$home/$1.err" &
  run_pid=$!
  runs+=("$run_pid")
  local settled="" line=""
  [ -z "${FENNLOW_SITE_URL:-}${FENNLOW_IDENTITY_URL:-}" ] || settled=1
  for _ in $(seq 1800); do
    [ -n "$settled" ] || ! grep -qF "Local services (sign-in, accounts, Drive, relay) at" "$home/$1.err" || settled=1
    line=$(grep -x '{.*}' "$home/$1.out" | tail -n 1 || true)
    if [ -n "$settled" ] && [ -n "$line" ]; then
      host_url=$(json_member "$line" url)
      host_token=$(json_member "$line" token)
      [ -z "$(ipc site_url)" ] || return 0
    fi
    kill -0 "$run_pid" 2>/dev/null || fail "$1 ended before its editor was ready"
    sleep 0.1
  done
  fail "$1: the editor did not start"
}
ipc() {
  curl -s --max-time 30 -X POST -H "Authorization: Bearer $host_token" -H "Content-Type: application/json" \
    -d '{}' "$host_url/ipc/$1"
}
stop_run() {
  kill -TERM "$1"
  wait "$1" 2>/dev/null || true
}

# First run: it starts the services; the editor uses them.
start_run first
first=$run_pid
address=$XDG_DATA_HOME/fennlow-services/address.json
# The editor starts beside the services, so it may be ready before they hold their port.
for _ in $(seq 600); do
  [ -f "$address" ] && break
  sleep 0.1
done
[ -f "$address" ] || fail "the services wrote no address under XDG_DATA_HOME"
services=$(json_member "$(cat "$address")" url)
[[ $services == http://127.0.0.1:* ]] || fail "services at '$services'"
answers "$services" || fail "the services do not answer at $services"
[ "$(ipc site_url)" = "\"$services\"" ] || fail "the first editor's site is $(ipc site_url)"
config=$(ipc account_config)
[ "$(json_member "$config" direct)" = true ] || fail "account_config answered $config"

# Second run while the first one runs: the same services, none of its own.
start_run second
second=$run_pid
[ "$(ipc site_url)" = "\"$services\"" ] || fail "the second editor's site is $(ipc site_url)"
[ "$(json_member "$(cat "$address")" url)" = "$services" ] || fail "the second run moved the services"
stop_run "$second"
answers "$services" || fail "the second run stopped services it had not started"

# The first run stops its services when its editor has ended.
stop_run "$first"
if answers "$services"; then fail "the services still answer after the run that started them ended"; fi

# Another local program in the services' place: it binds the name the lock once had and serves
# a discovery document of its own on the last run's port. It is never reused: the services
# start on another port, say so, and the editor is pointed at them.
node -e '
  const { createHash } = require("node:crypto");
  const { realpathSync } = require("node:fs");
  const [state, url] = process.argv.slice(1);
  const name = createHash("sha256").update(realpathSync(state)).digest("hex").slice(0, 32);
  require("node:net").createServer().listen({ path: `\0fennlow-services-${name}` });
  require("node:http").createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ issuer: url, proof: "0".repeat(64) }));
  }).listen(Number(new URL(url).port), "127.0.0.1", () => console.log("ready"));
' "$XDG_DATA_HOME/fennlow-services" "$services" >"$home/squatter.out" 2>"$home/squatter.err" &
runs+=("$!")
for _ in $(seq 300); do
  [ "$(head -n 1 "$home/squatter.out")" = ready ] && break
  sleep 0.1
done
[ "$(head -n 1 "$home/squatter.out")" = ready ] || fail "the other program did not start"
start_run third
site=$(ipc site_url)
[ "$site" != "\"$services\"" ] || fail "the editor was pointed at the other program on $services"
moved=$(json_member "$(cat "$address")" url)
[ "$site" = "\"$moved\"" ] || fail "the editor's site is $site, the services serve $moved"
answers "$moved" || fail "the services do not answer at $moved"
grep -q "is taken by another program" "$home/third.err" || fail "the run did not say the services moved"
stop_run "$run_pid"

# The port the services are to take is taken as they start: another program has bound it and
# not yet begun to listen, so the run finds it free. The run stops its first editor and starts
# the services elsewhere and another editor, which is the one pointed at them.
export XDG_DATA_HOME=$home/data3
perl -MSocket -e 'socket(my $s, PF_INET, SOCK_STREAM, 0) || die "$!"; bind($s, pack_sockaddr_in(0, inet_aton("127.0.0.1"))) || die "$!";
  my ($port) = unpack_sockaddr_in(getsockname($s)); $| = 1; print "$port\n"; sleep 600' >"$home/holder.out" 2>"$home/holder.err" &
runs+=("$!")
for _ in $(seq 300); do
  [ -s "$home/holder.out" ] && break
  sleep 0.1
done
held=$(head -n 1 "$home/holder.out")
[[ $held =~ ^[0-9]+$ ]] || fail "the other program bound no port"
mkdir -p "$XDG_DATA_HOME/fennlow-services"
printf '{"url":"http://127.0.0.1:%s"}' "$held" >"$XDG_DATA_HOME/fennlow-services/address.json"
start_run taken
grep -qF "Port $held was taken as the local services started: starting them again." "$home/taken.err" ||
  fail "the run did not find port $held taken"
moved=$(json_member "$(cat "$XDG_DATA_HOME/fennlow-services/address.json")" url)
[ "$moved" != "http://127.0.0.1:$held" ] || fail "the services say they serve on the taken port $held"
site=$(ipc site_url)
[ "$site" = "\"$moved\"" ] || fail "the editor's site is $site, the services serve $moved"
answers "$moved" || fail "the services do not answer at $moved"
stop_run "$run_pid"

# Addresses the user gave: used as they are; nothing is started.
export XDG_DATA_HOME=$home/data2
FENNLOW_SITE_URL=https://site.example FENNLOW_IDENTITY_URL=https://id.example start_run given
[ "$(ipc site_url)" = '"https://site.example"' ] || fail "with given addresses the site is $(ipc site_url)"
[ ! -e "$XDG_DATA_HOME/fennlow-services" ] || fail "services were started although addresses were given"
stop_run "$run_pid"
echo "run script: services started, reused and stopped as expected"
