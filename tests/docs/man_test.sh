#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# man_test.sh VERSION SOFTFILTER PAGE...
#
# The man pages as man and lintian read them: no warning from mandoc's lint
# or from groff through man, every line within 80 columns in both
# renderers, the sections a page of its kind has, a footer that reads as
# one, and every option that softfilter's --help texts name.
set -uo pipefail
version=$1 softfilter=$2
shift 2
export LC_ALL=C.UTF-8

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The text of a page at 80 columns through man (groff), without formatting.
render_man() { MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$1" 2>/dev/null | sed 's/.\x08//g'; }
render_mandoc() { mandoc -T utf8 -O width=80 "$1" | sed 's/.\x08//g'; }

for page in "$@"; do
    name=$(basename "$page")
    section=${name##*.}
    lint=$(mandoc -T lint -W warning "$page" 2>&1)
    [[ -z $lint ]] || fail "$name: mandoc -T lint: $lint"
    # What lintian runs for its manpage-has-errors-from-man.
    warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$name: groff: $warnings"

    for renderer in render_man render_mandoc; do
        text=$($renderer "$page")
        width=$(wc -L <<<"$text")
        if ((width > 80)); then
            fail "$name: ${renderer#render_} renders lines of $width columns:"
            awk 'length > 80' <<<"$text" | head -n 5
        fi
    done

    text=$(render_man "$page")
    required=(NAME SYNOPSIS DESCRIPTION FILES EXAMPLES "SEE ALSO")
    [[ $section == 1 ]] && required+=(OPTIONS ENVIRONMENT "EXIT STATUS")
    for heading in "${required[@]}"; do
        grep -qx "$heading" <<<"$text" || fail "$name: no $heading section"
    done
    footer=$(grep -v '^$' <<<"$text" | tail -n 1)
    [[ $footer =~ ^softfilter\ $version\ +[A-Z][a-z]+\ [0-9]{1,2},\ [0-9]{4}\ +softfilter\ $version$ ]] ||
        fail "$name: the footer reads \"$footer\""
done

# Each option of a command's --help is in the page of the program that has it.
page_of() {
    local page
    for page in "${pages[@]}"; do [[ $(basename "$page") == "$1" ]] && echo "$page"; done
}
pages=("$@")
for command in info apply show check; do
    page=$(page_of softfilter.1)
    [[ $command == check ]] && page=$(page_of softfilter-check.1)
    [[ -n $page ]] || continue
    text=$(render_man "$page")
    for option in $("$softfilter" "$command" --help | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u); do
        grep -qE -- "(^|[^a-z-])$option([^a-z0-9-]|\$)" <<<"$text" ||
            fail "$(basename "$page"): no $option, which 'softfilter $command --help' names"
    done
done

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: $# man pages"
