#!/usr/bin/env bash
# Starts or stops the loopback stand-in for the Doubao service (tests/asr/fake_doubao_service.cpp)
# with a throw-away CA and a server certificate for "localhost" made here:
#   scripts/lib/fake-doubao-service.sh start DIR SERVER   (SERVER: the built fake_doubao_service)
#   scripts/lib/fake-doubao-service.sh stop DIR
# After start, DIR holds host ("localhost:<port>", for SONORIVE_DOUBAO_HOST), ca.pem (the CA that
# signed the server's certificate, for SONORIVE_DOUBAO_CA_FILE), other-ca.pem (a CA that signed
# nothing), script/ and capture/. The tests find it through SONORIVE_TEST_DOUBAO_SERVICE=DIR.
set -euo pipefail

cmd=${1:?start or stop}
dir=${2:?folder}

if [ "$cmd" = stop ]; then
    if [ -f "$dir/pid" ]; then
        kill "$(cat "$dir/pid")" 2>/dev/null || true
        rm -f "$dir/pid"
    fi
    exit 0
fi

server=$(readlink -f "${3:?the fake_doubao_service program}")
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/capture" "$dir/script" "$dir/port" "$dir/host"
mkdir -p "$dir/capture" "$dir/script"
cd "$dir"

quiet() { "$@" >/dev/null 2>&1 || { echo "fake-doubao-service: $* failed" >&2; exit 1; }; }
make_ca() { # name
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
        -subj "/CN=Sonorive throw-away $1" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign"
}
make_ca ca
make_ca other-ca
rm -f other-ca.key
quiet openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >server.ext
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem
rm -f ca.key server.csr server.ext ca.srl

setsid "$server" --dir "$dir" --lifetime 7200 </dev/null >"$dir/server.log" 2>&1 &
echo $! >"$dir/pid"
for _ in $(seq 100); do
    [ -s "$dir/port" ] && break
    sleep 0.1
done
[ -s "$dir/port" ] || {
    echo "fake-doubao-service: the service did not start" >&2
    cat "$dir/server.log" >&2
    exit 1
}
echo "localhost:$(tr -d '\n' <"$dir/port")" >"$dir/host"
