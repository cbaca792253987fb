#!/usr/bin/env bash
# nimbrel-cli's bash completion answers commands, options and files, in a
# bare bash as well as with the bash-completion package loaded.
#   completion.sh COMPLETION_FILE
set -euo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch sphereworld.scp sphere.ini notes.txt password
mkdir maps

# The words typed so far (the last one being completed) -> COMPREPLY, one per line.
complete_words() {
  local preload=$1
  shift
  bash --norc --noprofile -c '
    shopt -s extglob progcomp
    [[ -n $1 ]] && source "$1"
    source "$2"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _nimbrel_cli nimbrel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$preload" "$script" "$@"
}

fail() { echo "FAIL ($1): $2" >&2; exit 1; }

check_all() {
  local mode=$1 preload=$2 got
  # typed words | a line that must be among the answers
  while IFS='|' read -r typed want; do
    read -ra words <<<"$typed"
    [[ $typed == *" " ]] && words+=("")
    got=$(complete_words "$preload" "${words[@]}")
    grep -qxF -- "$want" <<<"$got" || fail "$mode" "'$typed' gave: $(tr '\n' ' ' <<<"$got"), not $want"
  done <<'CASES'
nimbrel-cli ap|apply
nimbrel-cli res|restore
nimbrel-cli apply --wa|--wait
nimbrel-cli restore --w|--world
nimbrel-cli import --map-|--map-number
nimbrel-cli overview --value |cold
nimbrel-cli apply --world sph|sphereworld.scp
nimbrel-cli apply --server-settings sph|sphere.ini
nimbrel-cli raster --map ma|maps
nimbrel-cli fix|fix-sector-names
nimbrel-cli fix-sector-names --dr|--dry-run
nimbrel-cli fix-sector-names --world sph|sphereworld.scp
nimbrel-cli apply --li|--live
nimbrel-cli apply --live --cons|--console
nimbrel-cli apply --live --console h:1 --account admin --password-f|--password-file
nimbrel-cli apply --live --password-file pass|password
CASES
  echo "$mode: ok"
}

check_all "bare bash" ""
full=/usr/share/bash-completion/bash_completion
if [[ -r $full ]]; then
  check_all "with bash-completion" "$full"
else
  echo "with bash-completion: skipped, $full is not installed"
fi
echo PASS
