#!/usr/bin/env bash
# Checks what `cmake --install` put into PREFIX as a user and a desktop would meet it: the
# programs answer from there, the manual pages read cleanly and name every option of
# "--help", the shell completions complete, the desktop entry and the store entry validate,
# and the SER type is known by name and by content, with Orvanta as its program.
# Usage: installed_files_test.sh PREFIX
set -euo pipefail
prefix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state"
mkdir -p "$HOME"
bin=$prefix/bin
share=$prefix/share
id=io.github.orvanta.Orvanta

# The programs, their pages and the desktop's files are all there.
for file in bin/orvanta bin/orvanta-cli bin/orvanta-synth \
    share/man/man1/orvanta.1.gz share/man/man1/orvanta-cli.1.gz share/man/man1/orvanta-synth.1.gz \
    share/bash-completion/completions/orvanta-cli share/fish/vendor_completions.d/orvanta-cli.fish \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/orvanta.svg share/mime/packages/orvanta.xml \
    share/doc/orvanta/copyright share/doc/orvanta/changelog.gz; do
    test -f "$prefix/$file" || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$share/icons/hicolor/${size}x${size}/apps/orvanta.png
    test -f "$icon" || fail "no ${size}px icon"
    file "$icon" | grep -q "$size x $size" || fail "the ${size}px icon is $(file -b "$icon")"
done

# Both programs answer --version and --help without a display.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/orvanta-cli" --version)
[[ $version == "Orvanta! "*commit*"vector kernels: "* ]] || fail "orvanta-cli --version: $version"
for option in --version --help; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/orvanta" "$option") || fail "orvanta $option failed"
    [[ $out == *Orvanta* ]] || fail "orvanta $option: $out"
done

# The pages read without a warning, and the command-line page names every option that
# "--help" of the program and of each subcommand lists.
for page in orvanta orvanta-cli orvanta-synth; do
    warnings=$(MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
manual=$(MANWIDTH=80 man -l "$share/man/man1/orvanta-cli.1.gz" 2>/dev/null)
for command in "" info convert-y800 analyse stars align watch master; do
    # shellcheck disable=SC2086
    for option in $("$bin/orvanta-cli" $command --help | grep -oE '(^|[ ,])--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+' | sort -u); do
        grep -qF -- "$option" <<<"$manual" || fail "man orvanta-cli does not name $option ($command)"
    done
    [ -z "$command" ] || grep -qE "^   $command " <<<"$manual" || fail "man orvanta-cli has no $command"
done
grep -q "EXIT STATUS" <<<"$manual" && grep -q "JSON REPORTS" <<<"$manual" || fail "sections missing"

# Bash: sourced, the completion is registered and completes subcommands, options and fields.
completion=$share/bash-completion/completions/orvanta-cli
bash -c "source '$completion' && complete -p orvanta-cli" | grep -q -- "-F _orvanta_cli orvanta-cli" ||
    fail "complete -p orvanta-cli"
complete_words() {  # complete_words WORD... : what TAB offers after them
    bash -c "source '$completion'; COMP_WORDS=(orvanta-cli \"\$@\"); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1)); _orvanta_cli; echo \"\${COMPREPLY[*]}\"" _ "$@"
}
[ "$(complete_words ana)" = analyse ] || fail "bash: ana -> $(complete_words ana)"
[ "$(complete_words --set gradientS)" = "gradientScale=" ] || fail "bash: --set gradientS"
[ "$(complete_words analyse --js)" = "--json" ] || fail "bash: analyse --js"
[ "$(complete_words --after-stack fo)" = "folder" ] || fail "bash: --after-stack fo"
if command -v fish >/dev/null; then
    fish -c "source '$share/fish/vendor_completions.d/orvanta-cli.fish'; complete -C 'orvanta-cli ana'" |
        grep -q "^analyse" || fail "fish: ana"
fi

# The desktop entry and the store entry validate.
desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

# The SER type: by its name and by its content, and Orvanta is the program for it.
mkdir -p "$work/data"
cp -r "$share/mime" "$share/applications" "$work/data/"
XDG_DATA_HOME="$work/data" update-mime-database "$work/data/mime"
update-desktop-database "$work/data/applications"
"$bin/orvanta-synth" "$work/night.ser" --frames 2 --width 32 --height 32 -q
cp "$work/night.ser" "$work/night.dat"
mime() { XDG_DATA_HOME="$work/data" XDG_DATA_DIRS=/usr/share xdg-mime query "$@"; }
[ "$(mime filetype "$work/night.ser")" = video/x-ser ] || fail "night.ser is $(mime filetype "$work/night.ser")"
[ "$(mime filetype "$work/night.dat")" = video/x-ser ] || fail "night.dat is $(mime filetype "$work/night.dat")"
[ "$(mime default video/x-ser)" = "$id.desktop" ] || fail "the program for SER is $(mime default video/x-ser)"

# The settings and the log go to the user's folders, however writable the program's folder;
# beside the program only when a marker asks for it.
"$bin/orvanta-cli" --print-settings >/dev/null
test -f "$XDG_STATE_HOME/orvanta/debug_data/log.txt" || fail "no log in XDG_STATE_HOME"
test ! -e "$bin/debug_data" || fail "debug_data beside the program"
touch "$bin/orvanta.portable"
"$bin/orvanta-cli" --print-settings >/dev/null
rm "$bin/orvanta.portable"
test -f "$bin/debug_data/log.txt" || fail "orvanta.portable does not keep the log beside the program"
rm -rf "$bin/debug_data"
echo "installed files passed"
