#!/usr/bin/env bash
# Checks the Debian package that `make package` built: that making it built no test, its control
# fields and file list, lintian's verdict, the licence and changelog under usr/share/doc, the
# desktop entry, AppStream metadata, MIME type and man pages with the freedesktop and Debian
# tools, and the programs unpacked into a scratch folder: trevanix-cli converts a small log,
# the wizard finds its theme icon and opens a log named on its command line (offscreen).
#
#   scripts/check-package.sh [BUILD_DIR]      (default build; needs the package built there)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/trevanix_${version}_$(dpkg --print-architecture).deb"
id=org.trevanix.Trevanix

passed=0
ok() {
    passed=$((passed + 1))
    echo "ok - $*"
}
fail() {
    echo "check-package: FAILED: $*" >&2
    echo "check-package: $passed passed, 1 failed"
    exit 1
}

[[ -f "$deb" ]] || fail "no package $deb (run make package)"
scratch=$(mktemp -d)
wizard_pid=""
cleanup() {
    if [[ -n "$wizard_pid" ]]; then kill "$wizard_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

# What `make package` builds: the package's files, and no test (with Ninja, which lists every
# command a target needs).
if [[ -f "$build/build.ninja" ]]; then
    for target in package_files package; do
        needed=$(ninja -C "$build" -t commands "$target")
        if grep -F -e '/tests/' -e 'gtest' <<<"$needed" | head -n 3 | grep .; then
            fail "building the target $target builds tests"
        fi
    done
    ok "the package's targets build no test"
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == trevanix && $(field Version) == "$version" ]] || fail "package name or version"
[[ $(field Section) == hamradio ]] || fail "Section is '$(field Section)', not hamradio"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
[[ $(field Description | wc -l) -gt 2 ]] || fail "no long description"
# Computed from the binaries by dpkg-shlibdeps, plus the platform plugin no binary links.
for dep in libqt6widgets6 libicu qt6-qpa-plugins; do
    [[ $(field Depends) == *"$dep"* ]] || fail "Depends lacks $dep: $(field Depends)"
done
ok "control fields of $(basename "$deb")"

# File list: everything under usr/bin or usr/share, and these files among them.
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$scratch/files"
expected=(
    /usr/bin/trevanix
    /usr/bin/trevanix-cli
    "/usr/share/applications/$id.desktop"
    "/usr/share/metainfo/$id.metainfo.xml"
    "/usr/share/mime/packages/$id.xml"
    /usr/share/man/man1/trevanix.1.gz
    /usr/share/man/man1/trevanix-cli.1.gz
    /usr/share/doc/trevanix/copyright
    /usr/share/doc/trevanix/changelog.gz
    "/usr/share/icons/hicolor/scalable/apps/$id.svg"
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for f in "${expected[@]}"; do
    grep -qxF "$f" "$scratch/files" || fail "the package lacks $f"
done
if grep -v -e '^/usr/bin/' -e '^/usr/share/' "$scratch/files"; then
    fail "files outside /usr/bin and /usr/share"
fi
if grep -F trevanix.ico "$scratch/files"; then fail "the icon file is installed"; fi
ok "file list ($(wc -l <"$scratch/files") files)"

# Debian's own checks of the package: no error and no warning.
if ! verdict=$(lintian --fail-on error,warning "$deb" 2>&1); then
    echo "$verdict"
    fail "lintian"
fi
ok "lintian"

root="$scratch/root"
dpkg-deb --extract "$deb" "$root"
share="$root/usr/share"

# The licence: the copyright file in Debian's machine-readable form, holding the text of
# LICENSE; the metadata names it too. The changelog's latest entry is this version.
doc="$share/doc/trevanix"
[[ $(head -n 1 "$doc/copyright") == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
    fail "copyright is not in the machine-readable format"
grep -qx 'Files: \*' "$doc/copyright" && grep -qx 'License: Expat' "$doc/copyright" ||
    fail "copyright names no licence for its files"
licence_text() { sed -e 's/^ *//' -e 's/^\.$//' | tr -s ' \n' ' '; }
permission=$(sed -n '/^Permission is hereby granted/,$p' LICENSE | licence_text)
[[ $(sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | licence_text) == "$permission" ]] ||
    fail "the licence in copyright differs from LICENSE"
grep -qF 'Copyright (c) ' LICENSE && grep -qF 'The TREVANIX developers' "$doc/copyright" ||
    fail "copyright holder"
grep -qF '<project_license>MIT</project_license>' "$share/metainfo/$id.metainfo.xml" ||
    fail "the metadata names no project licence"
gunzip -c "$doc/changelog.gz" >"$scratch/changelog"
[[ $(dpkg-parsechangelog -l "$scratch/changelog" -S Version) == "$version" ]] ||
    fail "the changelog's latest entry is not $version"
ok "licence and changelog"

desktop-file-validate "$share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=trevanix %f' "$share/applications/$id.desktop" || fail "Exec line"
grep -qx 'MimeType=application/x-adif;' "$share/applications/$id.desktop" || fail "MimeType line"
ok "desktop entry"

appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
ok "AppStream metadata"

# The MIME package compiles into a database that maps both extensions, in any case.
mkdir -p "$scratch/mime/packages"
cp "$share/mime/packages/$id.xml" "$scratch/mime/packages/"
update-mime-database "$scratch/mime" 2>/dev/null
for glob in '*.adi' '*.adif'; do
    grep -qF ":application/x-adif:$glob" "$scratch/mime/globs2" || fail "no MIME glob $glob"
done
ok "MIME type application/x-adif"

# Man pages: no formatter warnings, and the CLI's options taken from its --help.
for page in trevanix trevanix-cli; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" 2>"$scratch/man.err")
    [[ ! -s "$scratch/man.err" ]] || fail "man $page: $(cat "$scratch/man.err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' EXAMPLES; do
        grep -qx "$section" <<<"$text" || fail "man $page has no $section section"
    done
done
text=$(LC_ALL=C.UTF-8 man -l "$share/man/man1/trevanix-cli.1.gz")
grep -q -- '--profile' <<<"$text" || fail "trevanix-cli(1) does not list --profile"
ok "man pages"

# The unpacked programs, with a home of their own.
home="$scratch/home"
mkdir -p -m 700 "$home"
run_env=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share"
    XDG_RUNTIME_DIR="$home" XDG_DATA_DIRS="$share" QT_QPA_PLATFORM=offscreen)

[[ $("$root/usr/bin/trevanix-cli" --version) == "trevanix-cli $version" ]] || fail "trevanix-cli --version"
cp tests/data/skcclogger.adi "$scratch/log.adi"
"$root/usr/bin/trevanix-cli" -q --profile generic "$scratch/log.adi" "$scratch/out.adi" ||
    fail "trevanix-cli conversion"
[[ $(head -n 1 "$scratch/out.adi") == "TREVANIX generated ADIF" ]] || fail "converted header"
[[ $(grep -c '^<EOR>$' "$scratch/out.adi") -eq $(grep -oi '<eor>' "$scratch/log.adi" | wc -l) ]] ||
    fail "converted records"
ok "unpacked trevanix-cli: --version and a conversion"

[[ $("${run_env[@]}" "$root/usr/bin/trevanix" --version 2>/dev/null) == "trevanix $version" ]] ||
    fail "trevanix --version"
# The wizard's own set-up code and window, from a folder without trevanix.ico, with the
# unpacked share/ as the only data folder.
"${run_env[@]}" "$build/tests/gui/installed_icon_check" || fail "no window icon from $share/icons"
ok "window icon from the unpacked theme icons"

# The unpacked wizard with a log on its command line: page 1 remembers the log's folder,
# which the settings store writes out as soon as the event loop runs.
"${run_env[@]}" "$root/usr/bin/trevanix" "$scratch/log.adi" 2>"$scratch/wizard.err" &
wizard_pid=$!
store="$home/config/TREVANIX/TREVANIX.conf"
for _ in $(seq 300); do
    grep -qxF "last_dir=$scratch" "$store" 2>/dev/null && break
    kill -0 "$wizard_pid" 2>/dev/null || break
    sleep 0.1
done
grep -qxF "last_dir=$scratch" "$store" 2>/dev/null ||
    fail "the wizard did not open the log: $(cat "$scratch/wizard.err")"
kill -0 "$wizard_pid" 2>/dev/null || fail "the wizard ended: $(cat "$scratch/wizard.err")"
kill "$wizard_pid"
wait "$wizard_pid" 2>/dev/null || true
wizard_pid=""
ok "unpacked wizard opens a log named on its command line"

echo "check-package: $passed passed, 0 failed"
