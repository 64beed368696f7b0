#!/usr/bin/env bash
# The web peers' certificates, made once per folder with openssl:
#   authority.pem/.key/.der  the test authority (the tests make the test
#                            prefix trust it)
#   server.pem/.key          127.0.0.1, issued by the test authority
#   wrong-name.pem/.key      another host name, issued by the test authority
#   untrusted.pem/.key       127.0.0.1, issued by an authority nobody trusts
#   make-certificates.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
exec 9>"$folder/.lock"
flock 9
[ -f "$folder/.done" ] && exit 0
cd "$folder"
ssl() { openssl "$@" 2>/dev/null; }

authority() { # name subject
  ssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
issue() { # name authority subject-alternative-names common-name
  ssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$4"
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$3" >"$1.ext"
  ssl x509 -req -sha256 -days 3650 -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$1.ext" -out "$1.pem"
  rm -f "$1.csr" "$1.ext"
}

authority authority "Kestrelvane Test Authority"
authority stranger "Kestrelvane Untrusted Authority"
issue server authority "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" 127.0.0.1
issue wrong-name authority "DNS:wrong-name.test" wrong-name.test
issue untrusted stranger "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" 127.0.0.1
ssl x509 -in authority.pem -outform DER -out authority.der
touch .done
