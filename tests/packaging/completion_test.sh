#!/usr/bin/env bash
# The bash completion of siteharvest-cli, driven as bash drives it: a command line with
# the cursor at its end, and the words that Tab offers.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=$1
source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1
# compopt only works while bash itself completes; what it would change is not checked here.
compopt() { :; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/lists"
touch "$scratch/lists/keywords.txt" "$scratch/lists/排除网址.txt"
cd "$scratch" || exit 1

# Prints what Tab offers at the end of the line, sorted, space-separated.
offers() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _siteharvest_cli siteharvest-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

search_options='--across --all-pages --cooldown --delay --encoding --exclude --format --help --jobs --keywords --no-compress --output --pages --proxy --proxy-file --skip-known --store --timeout --unique --user-agent --verbose --wait'
export_options='--across --all-pages --encoding --exclude --format --help --keywords --output --pages --skip-known --store --unique --verbose'
suggest_options='--cooldown --delay --depth --encoding --format --help --max --proxy --proxy-file --timeout --user-agent --verbose --wait'

failures=0
while IFS='|' read -r line expected; do
    [[ -z $line || $line == '#'* ]] && continue
    got=$(offers "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line': expected '$expected', got '$got'"
        failures=$((failures + 1))
    fi
done <<EOF_CASES
# line|what Tab offers
siteharvest-cli |export help search status suggest
siteharvest-cli s|search status suggest
siteharvest-cli -|--help --version
siteharvest-cli help |export search status suggest
siteharvest-cli help search |
siteharvest-cli search -|$search_options
siteharvest-cli search --p|--pages --proxy --proxy-file
siteharvest-cli export -|$export_options
siteharvest-cli status -|--help --store
siteharvest-cli search --cooldown |2h 30m 90s
siteharvest-cli search -j |
siteharvest-cli search --unique d|domain
siteharvest-cli search 北京 --o|--output
siteharvest-cli suggest --|$suggest_options
siteharvest-cli search -f |csv json titled tsv urls xlsx
siteharvest-cli export -f x|xlsx
siteharvest-cli search --format t|titled tsv
siteharvest-cli search --format=t|titled tsv
siteharvest-cli search -e |gbk utf-8
siteharvest-cli suggest --encoding u|utf-8
siteharvest-cli suggest -f |lines tsv
siteharvest-cli suggest 北京 --format=|lines tsv
siteharvest-cli suggest --d|--delay --depth
siteharvest-cli suggest --depth |
siteharvest-cli suggest --max |
siteharvest-cli search --proxy s|socks5:// socks5h://
siteharvest-cli search -p |
siteharvest-cli search --user-agent |
siteharvest-cli search -x lists/|lists/keywords.txt lists/排除网址.txt
siteharvest-cli search -k |- lists
siteharvest-cli search -o lists/k|lists/keywords.txt
siteharvest-cli search -- -|
siteharvest-cli search x -- --p|
EOF_CASES

[ "$failures" -eq 0 ] || exit 1
echo "ok: completion"
