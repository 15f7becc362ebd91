#!/bin/sh
# Makes a local certificate authority and a server certificate it signs, for the journal
# server's demo and tests: ca.pem (to trust), server.pem and server.key (for the server).
# Usage: make-certs.sh DIR [HOST]   (HOST defaults to localhost; 127.0.0.1 and ::1 are always in)
set -eu
dir=${1:?usage: make-certs.sh DIR [HOST]}
host=${2:-localhost}
mkdir -p "$dir"
cd "$dir"
umask 077
openssl ecparam -name prime256v1 -genkey -noout -out ca.key
openssl req -x509 -new -key ca.key -sha256 -days 825 -subj "/CN=Skelvane local journal CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem
openssl ecparam -name prime256v1 -genkey -noout -out server.key
openssl req -new -key server.key -subj "/CN=$host" -out server.csr
cat > server.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:$host,DNS:localhost,IP:127.0.0.1,IP:::1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 825 \
  -extfile server.ext -out server.pem
rm -f server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
echo "made $dir/ca.pem, $dir/server.pem, $dir/server.key"
