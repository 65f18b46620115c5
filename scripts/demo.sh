#!/usr/bin/env bash
# A pet to try on this machine: builds the demo build (build-demo/, its update feed on
# 127.0.0.1), starts a local pet service with a pack drawn from the page's own cat and
# a signed update feed offering a newer version, prints a claim code and starts the
# pet on $DISPLAY. Everything it keeps lives in build-demo/ (its own HOME and XDG
# folders). Ctrl-C stops it all.
#   bash scripts/demo.sh          (DEMO_FEED_PORT=<port> picks the feed's port, default 47315)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ -n "${DISPLAY:-}" ] || { echo "DISPLAY is not set: the demo shows the pet on an X display" >&2; exit 1; }
bash scripts/setup.sh

demo="$root/build-demo"
port=${DEMO_FEED_PORT:-47315}
keys="$demo/keys" feed="$demo/feed" run="$demo/run" pack="$demo/pack"
mkdir -p "$keys" "$feed"

# The demo's own signing key, made on the first run and kept out of the checkout.
if [ ! -f "$keys/demo.key" ]; then
  minisign -G -W -p "$keys/demo.pub" -s "$keys/demo.key" >/dev/null
fi
pubkey=$(base64 -w0 "$keys/demo.pub")

cmake -S . -B "$demo/build" -G Ninja -UNIMB_MODULES -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_TESTS=ON \
  -DQUORVEL_UPDATER_ENDPOINT="https://127.0.0.1:$port/quorvel/nimb/latest-win.json" \
  -DQUORVEL_UPDATER_PUBKEY="$pubkey" -DNIMB_UPDATER_CA_FILE="$feed/ca.pem" >/dev/null
cmake --build "$demo/build" -j "$(( $(nproc) < 4 ? $(nproc) : 4 ))" --target quorvel-nimb nimb-demo-service
program="$demo/build/quorvel-nimb"
bash scripts/demo-pack.sh "$pack"

# A fresh home per run: the pet starts unclaimed.
rm -rf "$run"
mkdir -p "$run/home" "$run/data" "$run/config" "$run/cache"

# The update: a newer version whose installer records how it was started and starts
# the pet again with the same arguments.
version=$(sed -n 's/^project(quorvel_nimb VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor _ <<<"$version"
newer="$major.$((minor + 1)).0"
cat >"$feed/installer.sh" <<EOF
#!/bin/sh
# The demo's installer: writes down how it was started, then starts the pet again.
printf '%s\n' "\$0" "\$@" > '$run/installer-ran.txt'
# Its private folder is left behind by the pet; it removes it before starting the pet.
case "\$(dirname "\$0")" in */quorvel-nimb-*-updater-*) rm -rf "\$(dirname "\$0")" ;; esac
echo \$\$ > '$run/pet.pid'
exec '$program' "\$@"
EOF
rm -f "$feed/installer.sh.minisig"
minisign -S -s "$keys/demo.key" -m "$feed/installer.sh" -t "demo installer $newer" >/dev/null
cat >"$feed/latest-win.json" <<EOF
{"version":"$newer","notes":"演示更新：小橘学会了新本领。","pub_date":"$(date -u +%Y-%m-%dT%H:%M:%SZ)",
 "platforms":{"linux-x86_64":{"url":"https://127.0.0.1:$port/quorvel/nimb/installer.sh",
 "signature":"$(base64 -w0 "$feed/installer.sh.minisig")"}}}
EOF

service_pid="" pet_pid=""
stop() {
  trap - INT TERM EXIT
  # The pet started again by the installer wrote its pid; it is ours when it still runs the demo program.
  if [ -f "$run/pet.pid" ]; then
    restarted=$(cat "$run/pet.pid")
    if [ "$(readlink "/proc/$restarted/exe" 2>/dev/null)" = "$program" ]; then kill "$restarted" 2>/dev/null || true; fi
  fi
  for pid in $pet_pid $service_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $pet_pid $service_pid; do wait "$pid" 2>/dev/null || true; done
  echo "demo stopped"
}
trap stop INT TERM EXIT

"$demo/build/demo/nimb-demo-service" "$pack" "$feed" "$port" >"$run/service.out" 2>"$run/service.err" &
service_pid=$!
origin=""
for _ in $(seq 100); do
  origin=$(sed -n 's/^pet-service //p' "$run/service.out")
  [ -n "$origin" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$run/service.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$origin" ] || { echo "the demo services did not start" >&2; exit 1; }

# Any code of 12 letters and digits claims the demo cat; here is one.
letters=ABCDEFGHJKMNPQRSTUVWXYZ23456789 code=""
for i in $(seq 0 11); do
  [ "$i" -gt 0 ] && [ $((i % 4)) -eq 0 ] && code+="-"
  code+=${letters:RANDOM % ${#letters}:1}
done
cat <<EOF

  Claim code:   $code
  Pet service:  $origin   update feed: https://127.0.0.1:$port (offers $newer)
  Demo data:    $run

  Type the code into the bubble and press 开始领取. The update prompt comes some
  seconds after start (or from the menu: right-click the pet). Ctrl-C stops the demo.

EOF

env HOME="$run/home" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache" \
  QUORVEL_API_BASE_URL="$origin/" GDK_BACKEND=x11 NO_AT_BRIDGE=1 "$program" &
pet_pid=$!
wait "$service_pid"
