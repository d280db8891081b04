#!/usr/bin/env bash
# Test PKI of the path-validation tests, made with "openssl ca" into the folder $1:
# fixed validity periods, a revocation at a fixed date, CRLs with fixed update times
# and OCSP responses from "openssl ocsp -index".
# Idempotent: a folder completed by this same script is left alone.
set -euo pipefail
script=$(readlink -f "${BASH_SOURCE[0]}")
out=${1:?output folder}
mkdir -p "$out"
cd "$out"
# One generator at a time (test processes run side by side).
exec 9>"$out/.lock"
flock 9
stamp=$(sha256sum "$script" | cut -d' ' -f1)
[ -f .complete ] && [ "$(cat .complete)" = "$stamp" ] && exit 0
find . -mindepth 1 ! -name .lock -delete
export OPENSSL_CONF=/dev/null
quiet() { "$@" >/dev/null 2>.err || { cat .err >&2; exit 1; }; }

for k in root int ee-good ee-revoked ee-expired ee-future ocsp other ee-orphan \
  ee-eku-email-any ee-eku-any-email ee-docsign-ds ee-docsign-ke; do
  quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$k.key"
done

mkdir -p newcerts
: >index.txt
: >root-index.txt
: >other-index.txt
echo 1000 >serial
echo 01 >root-serial
echo 01 >other-serial
echo 1000 >crlnumber
echo 01 >root-crlnumber
for f in index.txt root-index.txt other-index.txt; do echo "unique_subject = no" >"$f.attr"; done

ca_section() {  # name database serial crlnumber certificate key
  cat <<SECTION
[ $1 ]
database = $out/$2
new_certs_dir = $out/newcerts
serial = $out/$3
crlnumber = $out/$4
certificate = $out/$5
private_key = $out/$6
default_md = sha256
policy = policy_any
preserve = yes
unique_subject = no
crl_extensions = crl_ext
SECTION
}
{
  ca_section int_ca index.txt serial crlnumber int.pem int.key
  ca_section root_ca root-index.txt root-serial root-crlnumber root.pem root.key
  ca_section other_ca other-index.txt other-serial crlnumber other.pem other.key
  cat <<'REST'
[ policy_any ]
commonName = supplied
organizationName = optional
[ crl_ext ]
authorityKeyIdentifier = keyid:always
[ v3_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_ee ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_eku_email_any ]
keyUsage = critical, digitalSignature
extendedKeyUsage = emailProtection, anyExtendedKeyUsage
[ v3_eku_any_email ]
keyUsage = critical, digitalSignature
extendedKeyUsage = anyExtendedKeyUsage, emailProtection
[ v3_docsign_ds ]
keyUsage = critical, digitalSignature
extendedKeyUsage = 1.3.6.1.4.1.311.10.3.12
[ v3_docsign_ke ]
keyUsage = critical, keyAgreement
extendedKeyUsage = 1.3.6.1.4.1.311.10.3.12
[ v3_ocsp ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
REST
} >ca.cnf

issue() {  # section name subject ext start end [extra]
  local ca=$1 name=$2 subject=$3 ext=$4 start=$5 end=$6
  shift 6
  quiet openssl req -new -key "$name.key" -subj "$subject" -out "$name.csr"
  quiet openssl ca -batch -notext -config ca.cnf -name "$ca" -extensions "$ext" \
    -startdate "$start" -enddate "$end" -in "$name.csr" -out "$name.pem" "$@"
  rm -f "$name.csr"
}

O="/O=Chain Test"
issue root_ca root "$O/CN=Chain Test Root" v3_ca 20200101000000Z 20501231235959Z -selfsign -keyfile root.key
issue root_ca int "$O/CN=Chain Test Intermediate" v3_ca 20200101000000Z 20491231235959Z
issue other_ca other "$O/CN=Chain Test Other Root" v3_ca 20200101000000Z 20501231235959Z -selfsign -keyfile other.key
issue int_ca ee-good "$O/CN=Chain Good" v3_ee 20240101000000Z 20491231235959Z
issue int_ca ee-revoked "$O/CN=Chain Revoked" v3_ee 20240101000000Z 20491231235959Z
issue int_ca ee-expired "$O/CN=Chain Expired" v3_ee 20200101000000Z 20210101000000Z
issue int_ca ee-future "$O/CN=Chain Future" v3_ee 20480101000000Z 20491231235959Z
issue int_ca ocsp "$O/CN=Chain OCSP Responder" v3_ocsp 20200101000000Z 20491231235959Z
# Extended key usages in a given order, for the purpose rule.
issue int_ca ee-eku-email-any "$O/CN=Chain EKU Email Any" v3_eku_email_any 20240101000000Z 20491231235959Z
issue int_ca ee-eku-any-email "$O/CN=Chain EKU Any Email" v3_eku_any_email 20240101000000Z 20491231235959Z
issue int_ca ee-docsign-ds "$O/CN=Chain DocSign DS" v3_docsign_ds 20240101000000Z 20491231235959Z
issue int_ca ee-docsign-ke "$O/CN=Chain DocSign KE" v3_docsign_ke 20240101000000Z 20491231235959Z
issue other_ca ee-orphan "$O/CN=Chain Orphan" v3_ee 20240101000000Z 20491231235959Z

# Revoked with keyCompromise; the revocation date is set to 2024-06-01 00:00:00 UTC.
quiet openssl ca -batch -config ca.cnf -name int_ca -revoke ee-revoked.pem -crl_reason keyCompromise
serial=$(openssl x509 -in ee-revoked.pem -noout -serial | cut -d= -f2)
awk -F'\t' -v OFS='\t' -v s="$serial" '$4 == s { $3 = "240601000000Z,keyCompromise" } { print }' index.txt >index.new
mv index.new index.txt

crl() {  # section out lastUpdate nextUpdate
  quiet openssl ca -batch -config ca.cnf -name "$1" -gencrl -crl_lastupdate "$3" -crl_nextupdate "$4" -out "$2"
}
crl int_ca int-crl.pem 20250101000000Z 20490101000000Z
crl int_ca int-crl-expired.pem 20250101000000Z 20250201000000Z
crl root_ca root-crl.pem 20250101000000Z 20490101000000Z
# thisUpdate at the end certificates' notBefore, and one day before it.
crl int_ca int-crl-at-notbefore.pem 20240101000000Z 20490101000000Z
crl int_ca int-crl-early.pem 20231231000000Z 20490101000000Z
cat int-crl.pem root-crl.pem >crls.pem
cat int.pem root.pem >chain.pem

# OCSP: delegated responder and the CA itself; the responses carry the intermediate.
ocsp() {  # cert out signer key
  quiet openssl ocsp -index index.txt -CA int.pem -rsigner "$3" -rkey "$4" -rother int.pem \
    -issuer int.pem -cert "$1" -ndays 3650 -respout "$2"
}
ocsp ee-good.pem ocsp-good.der ocsp.pem ocsp.key
ocsp ee-revoked.pem ocsp-revoked.der ocsp.pem ocsp.key
ocsp ee-good.pem ocsp-good-by-ca.der int.pem int.key
ocsp ee-revoked.pem ocsp-revoked-by-ca.der int.pem int.key
# Delegated responder without the intermediate: its chain needs the caller's certificates.
quiet openssl ocsp -index index.txt -CA int.pem -rsigner ocsp.pem -rkey ocsp.key \
  -issuer int.pem -cert ee-good.pem -ndays 3650 -respout ocsp-good-no-int.der
rm -f .err
echo "$stamp" >.complete
