#!/usr/bin/env bash
# Seeds of the XML signature targets, signed by xmlsec1 with the test PKI's keys:
# XML-DSig enveloped (RSA) and enveloping (EC) signatures, XAdES-BES enveloped and detached
# (an outside document named by its URI, as the library signs), and XAdES with unsigned
# properties (a signature time stamp of the test authority, certificate and revocation
# values), and XAdES-A over outside documents named by escaped URIs.
# Usage: xml_seeds.sh <fixture folder> <out folder>
set -euo pipefail
fixtures=$1
out=$2
. "$(dirname "$0")/seed_scratch.sh"
rm -rf "$out"
mkdir -p "$out"
ds=http://www.w3.org/2000/09/xmldsig#
xades=http://uri.etsi.org/01903/v1.3.2#
exc=http://www.w3.org/2001/10/xml-exc-c14n#
sha256=http://www.w3.org/2001/04/xmlenc#sha256
base64() { openssl base64 -A -in "$1"; }

# sign <template> <out> <key name> [xmlsec1 options]
sign() {
  local template=$1 result=$2 key=$3
  shift 3
  xmlsec1 --sign --privkey-pem "$fixtures/$key.key,$fixtures/$key.pem" --id-attr:Id "$xades:SignedProperties" \
    --id-attr:Id Object --id-attr:Id Data "$@" --output "$result" "$template"
}

# The head of a signature: its SignedInfo with one content reference (given) and, for
# XAdES, the reference of the signed properties.
signed_info() {
  local method=$1 reference=$2 properties=${3:-}
  cat <<EOF
<ds:SignedInfo><ds:CanonicalizationMethod Algorithm="$exc"/>
<ds:SignatureMethod Algorithm="$method"/>
$reference
EOF
  [ -n "$properties" ] && cat <<EOF
<ds:Reference Id="Reference-Properties" Type="http://uri.etsi.org/01903#SignedProperties" URI="#SignedProperties-1">
<ds:Transforms><ds:Transform Algorithm="$exc"/></ds:Transforms>
<ds:DigestMethod Algorithm="$sha256"/><ds:DigestValue/></ds:Reference>
EOF
  echo '</ds:SignedInfo><ds:SignatureValue/>'
  echo '<ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo>'
}

rsa=http://www.w3.org/2001/04/xmldsig-more#rsa-sha256
ecdsa=http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256
enveloped="<ds:Reference Id=\"Reference-1\" URI=\"\"><ds:Transforms>
<ds:Transform Algorithm=\"$ds""enveloped-signature\"/><ds:Transform Algorithm=\"$exc\"/></ds:Transforms>
<ds:DigestMethod Algorithm=\"$sha256\"/><ds:DigestValue/></ds:Reference>"
detached="<ds:Reference Id=\"Reference-smlouva.pdf\" URI=\"smlouva.pdf\">
<ds:DigestMethod Algorithm=\"$sha256\"/><ds:DigestValue/></ds:Reference>"
enveloping="<ds:Reference URI=\"#object\"><ds:Transforms><ds:Transform Algorithm=\"$exc\"/></ds:Transforms>
<ds:DigestMethod Algorithm=\"$sha256\"/><ds:DigestValue/></ds:Reference>"

# The signed properties: signing time, signing certificate (v2 with its digest), the format
# of the signed data.
openssl x509 -in "$fixtures/ee-rsa.pem" -outform DER -out "$work/ee-rsa.der"
certificate_digest=$(openssl dgst -sha256 -binary "$work/ee-rsa.der" | openssl base64 -A)
properties() {
  cat <<EOF
<ds:Object><xades:QualifyingProperties xmlns:xades="$xades" Target="#Signature-1">
<xades:SignedProperties Id="SignedProperties-1"><xades:SignedSignatureProperties>
<xades:SigningTime>2026-01-01T12:00:00Z</xades:SigningTime>
<xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="$sha256"/>
<ds:DigestValue>$certificate_digest</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>
<xades:SignatureProductionPlaceV2><xades:City>Praha</xades:City><xades:CountryName>CZ</xades:CountryName>
</xades:SignatureProductionPlaceV2>
<xades:SignerRoleV2><xades:ClaimedRoles><xades:ClaimedRole>jednatel</xades:ClaimedRole></xades:ClaimedRoles>
</xades:SignerRoleV2></xades:SignedSignatureProperties>
<xades:SignedDataObjectProperties><xades:DataObjectFormat ObjectReference="#$1">
<xades:MimeType>$2</xades:MimeType></xades:DataObjectFormat></xades:SignedDataObjectProperties>
</xades:SignedProperties></xades:QualifyingProperties></ds:Object>
EOF
}

document() {
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<Smlouva xmlns="urn:example:seed"><Strana>Jan Novák</Strana><Castka mena="CZK">1000</Castka>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  cat
  echo '</ds:Signature></Smlouva>'
}

signed_info "$rsa" "$enveloped" | document >"$work/dsig-enveloped.xml"
sign "$work/dsig-enveloped.xml" "$out/dsig-enveloped.xml" ee-rsa

{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  signed_info "$ecdsa" "$enveloping"
  echo '<ds:Object Id="object"><Data xmlns="urn:example:seed">Obsah k podpisu</Data></ds:Object></ds:Signature>'
} >"$work/dsig-enveloping.xml"
sign "$work/dsig-enveloping.xml" "$out/dsig-enveloping-ec.xml" ee-ec

{
  signed_info "$rsa" "$enveloped" properties
  properties Reference-1 text/xml
} | document >"$work/xades-enveloped.xml"
sign "$work/xades-enveloped.xml" "$out/xades-bes-enveloped.xml" ee-rsa

printf '%%PDF-1.4 seed content\n' >"$work/smlouva.pdf"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  signed_info "$rsa" "$detached" properties
  properties Reference-smlouva.pdf application/pdf
  echo '</ds:Signature>'
} >"$work/xades-detached.xml"
sign "$work/xades-detached.xml" "$out/xades-bes-detached.xml" ee-rsa --url-map:smlouva.pdf "$work/smlouva.pdf"

# Unsigned properties after the signature: a time stamp of the authority over the signature
# value's bytes (a reader parses it; its imprint is not the canonical form's), the chain and
# revocation values.
sed "s|^serial.*|serial = $work/serial|" "$fixtures/tsa.cnf" >"$work/tsa.cnf"
echo 01 >"$work/serial"
sed -n 's|.*<ds:SignatureValue>\([^<]*\)</ds:SignatureValue>.*|\1|p' "$out/xades-bes-detached.xml" |
  tr -d '\n' | openssl base64 -d -A >"$work/value.bin"
openssl ts -query -data "$work/value.bin" -sha256 -cert -out "$work/query.tsq"
openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/query.tsq" -token_out -out "$work/token.der" 2>/dev/null
unsigned="<xades:UnsignedProperties><xades:UnsignedSignatureProperties>\
<xades:SignatureTimeStamp Id=\"TimeStamp-1\"><ds:CanonicalizationMethod Algorithm=\"$exc\"/>\
<xades:EncapsulatedTimeStamp>$(base64 "$work/token.der")</xades:EncapsulatedTimeStamp></xades:SignatureTimeStamp>\
<xades:CertificateValues><xades:EncapsulatedX509Certificate>$(base64 "$fixtures/int.der")\
</xades:EncapsulatedX509Certificate><xades:EncapsulatedX509Certificate>$(base64 "$fixtures/root.der")\
</xades:EncapsulatedX509Certificate></xades:CertificateValues>\
<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>$(base64 "$fixtures/int-crl.der")\
</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>\
$(base64 "$fixtures/ocsp-ee-rvk.der")</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>\
</xades:UnsignedSignatureProperties></xades:UnsignedProperties>"
sed "s|</xades:SignedProperties>|&$unsigned|" "$out/xades-bes-detached.xml" >"$out/xades-t-detached.xml"

# XAdES-A over outside documents named by escaped URIs (a space, UTF-8 bytes, brackets, a
# letter; the last canonicalised as XML): after the values, an archive time stamp and the
# digests of the three documents renewed with SHA-256. A reader decodes each URI to find the
# caller's bytes for it. Small copies (the archive time stamp without the authority's
# certificate and the renewed digests only) name one document with an escape cut short after
# its first digit or after the "%".
xades141=http://uri.etsi.org/01903/v1.4.1#
printf 'příloha k podpisu\n' >"$work/priloha.txt"
printf '<a/>' >"$work/a.xml"
outside() {
  local uri=$1 transforms=${2:-}
  echo "<ds:Reference Id=\"Reference-$uri\" URI=\"$uri\">$transforms<ds:DigestMethod Algorithm=\"$sha256\"/>\
<ds:DigestValue/></ds:Reference>"
}
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo "<ds:Signature xmlns:ds=\"$ds\" Id=\"Signature-1\">"
  signed_info "$rsa" "$(outside smlouva%20k%20podpisu.pdf)
$(outside p%C5%99%C3%ADloha%5B1%5D.txt)
$(outside %61.xml "<ds:Transforms><ds:Transform Algorithm=\"$exc\"/></ds:Transforms>")" properties
  properties Reference-smlouva%20k%20podpisu.pdf application/pdf
  echo '</ds:Signature>'
} >"$work/xades-archived.xml"
# xmlsec1 looks a URI up unescaped first.
sign "$work/xades-archived.xml" "$work/xades-archived-signed.xml" ee-rsa \
  "--url-map:smlouva k podpisu.pdf" "$work/smlouva.pdf" \
  "--url-map:příloha[1].txt" "$work/priloha.txt" --url-map:a.xml "$work/a.xml"
digest() { openssl dgst -sha256 -binary "$1" | openssl base64 -A; }
printf '<a></a>' >"$work/a-canonical.xml"
# archived <token options>: the archive time stamp and the renewed digests.
archived() {
  openssl ts -query -data "$work/value.bin" -sha256 "$@" -out "$work/archive.tsq"
  openssl ts -reply -config "$work/tsa.cnf" -queryfile "$work/archive.tsq" -token_out -out "$work/archive.der" \
    2>/dev/null
  echo "<xades141:ArchiveTimeStamp xmlns:xades141=\"$xades141\" Id=\"ArchiveTimeStamp-1\">\
<ds:CanonicalizationMethod Algorithm=\"$exc\"/><xades:EncapsulatedTimeStamp>$(base64 "$work/archive.der")\
</xades:EncapsulatedTimeStamp></xades141:ArchiveTimeStamp>\
<xades141:RenewedDigests xmlns:xades141=\"$xades141\"><ds:DigestMethod Algorithm=\"$sha256\"/>\
<xades141:RecomputedDigestValue Order=\"1\">$(digest "$work/smlouva.pdf")</xades141:RecomputedDigestValue>\
<xades141:RecomputedDigestValue Order=\"2\">$(digest "$work/priloha.txt")</xades141:RecomputedDigestValue>\
<xades141:RecomputedDigestValue Order=\"3\">$(digest "$work/a-canonical.xml")</xades141:RecomputedDigestValue>\
</xades141:RenewedDigests>"
}
archive=$(archived -cert)
sed "s|</xades:SignedProperties>|&${unsigned/<\/xades:UnsignedSignatureProperties>/$archive&}|" \
  "$work/xades-archived-signed.xml" >"$out/xades-a-detached.xml"
archive=$(archived)
sed "s|</xades:SignedProperties>|&<xades:UnsignedProperties><xades:UnsignedSignatureProperties>$archive\
</xades:UnsignedSignatureProperties></xades:UnsignedProperties>|" "$work/xades-archived-signed.xml" \
  >"$work/xades-a-small.xml"
for cut in '%5:cut-escape' '%:lone-percent'; do
  sed "s|URI=\"p%C5%99%C3%ADloha%5B1%5D.txt\"|URI=\"p%C5%99%C3%ADloha%5B1${cut%%:*}\"|" "$work/xades-a-small.xml" \
    >"$out/xades-a-${cut#*:}.xml"
done
echo "seeds written to $out"
