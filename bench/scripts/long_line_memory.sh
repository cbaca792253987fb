#!/usr/bin/env bash
# Peak memory of `nimbrel-cli import`, `overview --world` and `apply
# --dry-run` on world saves that hold one line of LONG_MB MB (500 by
# default): a long text inside a sector's section, a long value of a chance
# key (zeros, read to its last digit), a long section line (blanks before
# the sector's name), each in the section of a sector apply changes; then a
# real apply that rewrites the long value. The readers keep a long line in
# a few bytes of state and apply passes it on in pieces, so each must stay
# under LIMIT_MB (64) whatever the line's length; the script fails
# otherwise. (apply --dry-run held the line whole before: 855 MB for the
# text and the section line, 1.6 GB for the value.)
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_setup "${1:-}" bench-data-long-line

mb=${LONG_MB:-500}
limit_kib=$(( ${LIMIT_MB:-64} * 1024 ))
run() { head -c "$((mb * 1000 * 1000))" /dev/zero | tr '\0' "$1"; }
{ printf '[Sector 64,0]\nRainchance=10\nDESCRIPTION='; run x; printf '\nColdchance=20\n[EOF]\n'; } >"$data/text.scp"
{ printf '[Sector 64,0]\nRainchance='; run 0; printf '7\nColdchance=3\n[EOF]\n'; } >"$data/value.scp"
{ printf '[WORLDITEM 0x1]\nNAME=x\n['; run ' '; printf 'Sector 64,0]\nRainchance=10\n[EOF]\n'; } >"$data/header.scp"

printf '[Sector 64,0]\nRainChance=50\nColdChance=30\n' >"$data/apply.scp"

failed=0
check() { # save command peak_KiB
  if (( $3 > limit_kib )); then
    echo "        $1.scp, $2: peak $3 KiB is over $limit_kib KiB for a $mb MB line" >&2
    failed=1
  fi
}
printf '%-8s %-10s %9s %10s\n' save command seconds peak_KiB
for save in text value header; do
  world="$data/$save.scp"
  cat "$world" >/dev/null # into the page cache
  rm -f "$data/settings.scp"
  read -r t_imp m_imp < <("$bin/measure" "$bin/nimbrel-cli" import --world "$world" --settings "$data/settings.scp" | tail -1)
  grep -qi '^RainChance=' "$data/settings.scp" || { echo "import of $save.scp found no rain chance" >&2; failed=1; }
  read -r t_ov m_ov < <("$bin/measure" "$bin/nimbrel-cli" overview --world "$world" -o "$data/o.bmp" | tail -1)
  read -r t_ap m_ap < <("$bin/measure" "$bin/nimbrel-cli" apply --dry-run --settings "$data/apply.scp" \
    --world "$world" | tail -1)
  printf '%-8s %-10s %9s %10s\n' "$save" import "$t_imp" "$m_imp" "$save" overview "$t_ov" "$m_ov" \
    "$save" "apply -n" "$t_ap" "$m_ap"
  check "$save" import "$m_imp"
  check "$save" overview "$m_ov"
  check "$save" "apply -n" "$m_ap"
done
# The long value rewritten: its zeros are passed over, not held.
read -r t_ap m_ap < <("$bin/measure" "$bin/nimbrel-cli" apply --settings "$data/apply.scp" --world "$data/value.scp" |
  tail -1)
printf '%-8s %-10s %9s %10s\n' value apply "$t_ap" "$m_ap"
check value apply "$m_ap"
grep -q '^Rainchance=50$' "$data/value.scp" || { echo "apply did not rewrite the long value" >&2; failed=1; }
exit "$failed"
