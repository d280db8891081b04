# Sourced by the seed scripts: openssl without the system's configuration, and a scratch
# folder ($work) removed at exit.
export OPENSSL_CONF=/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mrv-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
