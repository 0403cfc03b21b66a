#!/usr/bin/env bash
# The manual page formats without a warning and lists every result code the
# public header defines. Skipped (77) without groff.
# Arguments: manual-page header
set -u
page=$1
header=$2
command -v groff >/dev/null || { echo "groff is not installed: skipped"; exit 77; }
. "$(dirname "$0")/../support/cli_checks.sh"

check "groff formats it without a warning" \
  eval 'test -z "$(groff -man -ww -z -Tutf8 "$page" 2>&1)"'

# The codes are listed as ".B VALUE" paragraphs after ".SH RESULT CODES".
listed=$(sed -n '/^\.SH RESULT CODES/,/^\.SH [^R]/p' "$page" | sed -n 's/^\.B \(\\-\)\{0,1\}\([0-9]*\)$/\1\2/p' |
  sed 's/\\-/-/')
codes=$(sed -n 's/^ *[A-Z_]* = \(-\{0,1\}[0-9]*\),\{0,1\} .*/\1/p' "$header" | sort -u)
check "the header defines result codes" test -n "$codes"
for code in $codes; do
  check "result code $code is listed" grep -qx -- "$code" <<<"$listed"
done

finish
