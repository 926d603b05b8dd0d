#!/usr/bin/env bash
# Builds the Debian package from a configured build folder and checks it as a user would meet
# it, without root: its control data (name, version, the dependencies dpkg-shlibdeps computed),
# the files it installs, the menu entry and metainfo against their validators, the icons, the
# maintainer scripts, lintian's verdict, the copyright file against what the programs carry,
# the changelog and manual pages, and the extracted programs run from where the package puts
# them.
# Usage: check_package.sh BUILD_DIR VERSION SCRATCH_DIR
set -uo pipefail
BUILD="$1"
VERSION="$2"
SCRATCH="$3"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null 2>&1 || { echo "FAIL: $1 is missing (scripts/setup.sh installs it)" >&2; exit 1; }
}
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian; do need "$tool"; done
SRC="$(cd "$(dirname "$0")/../.." && pwd)"

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
if ! (cd "$BUILD" && cpack -G DEB --config CPackConfig.cmake -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1); then
  cat "$SCRATCH/cpack.log" >&2
  echo "FAIL: cpack did not build the package" >&2
  exit 1
fi
deb=("$SCRATCH"/out/tessarine_*.deb)
[ -f "${deb[0]}" ] || { echo "FAIL: no tessarine_*.deb in $SCRATCH/out" >&2; ls -R "$SCRATCH/out" >&2; exit 1; }
deb="${deb[0]}"
echo "package: $(basename "$deb")"

# ---- control data ----------------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tessarine ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "Version is '$(field Version)', the project says $VERSION"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
echo "Depends: $depends"
# What the program links must come from dpkg-shlibdeps (with versions), plus Chromium's helper
# process, which the web views start without linking it.
depend_names="$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')"
for dep in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6webenginewidgets6 libqt6webchannel6 \
           libcurl4 libzip4 libhidapi-hidraw0 libqt6webenginecore6-bin; do
  grep -Fqx "$dep" <<<"$depend_names" || fail "Depends lacks $dep"
done
grep -Eq 'libqt6core6[^,]*\(>= [0-9]' <<<"$depends" || fail "Depends carries no computed version for libqt6core6"
# Lists are taken whole before they are searched: under pipefail a grep -q that stops at its
# first match can kill the writer with SIGPIPE and turn a found entry into a failure.
control_files="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)"
grep -qx './postinst' <<<"$control_files" || fail "no postinst (udev rules reload)"

# Every dependency can be had from this system's package sources (apt only simulates).
if command -v apt-get >/dev/null 2>&1; then
  if ! apt-get -s -q -o Debug::NoLocking=1 install "$deb" >"$SCRATCH/apt.log" 2>&1 ||
     ! grep -q '^Inst tessarine ' "$SCRATCH/apt.log"; then
    cat "$SCRATCH/apt.log" >&2
    fail "apt cannot install the package's dependencies"
  fi
fi

# ---- files -----------------------------------------------------------------------------
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$SCRATCH/files"
for f in /usr/bin/tessarine /usr/bin/tessarine-keeper /usr/bin/tessarine-hook \
         /usr/share/applications/org.tessarine.Tessarine.desktop \
         /usr/share/metainfo/org.tessarine.Tessarine.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/tessarine.svg \
         /usr/lib/udev/rules.d/70-tessarine-hid.rules \
         /usr/share/doc/tessarine/README.md; do
  grep -qx "$f" "$SCRATCH/files" || fail "the package lacks $f"
done
for size in 16 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/tessarine.png" "$SCRATCH/files" ||
    fail "the package lacks the ${size}x${size} icon"
done
# Nothing of the build leaks in: no static library, header or test program.
if grep -E '\.(a|h|cpp)$|/test_|fakeclaude|/include/' "$SCRATCH/files"; then fail "build files in the package"; fi

# ---- lintian ---------------------------------------------------------------------------
# Debian's own checker: no error and no warning. Of its informational notes, those about the
# programs' hardening and leftover sections count too, since the build promises both.
lintian_out="$(lintian --display-info --tag-display-limit 0 "$deb" 2>"$SCRATCH/lintian.err")"
lintian_rc=$?
[ -n "$lintian_out" ] && echo "$lintian_out"
if [ $lintian_rc -ne 0 ] && ! grep -q '^[EW]: ' <<<"$lintian_out"; then
  cat "$SCRATCH/lintian.err" >&2
  fail "lintian did not run (rc $lintian_rc)"
fi
grep -qE '^[EW]: ' <<<"$lintian_out" && fail "lintian reports errors or warnings (above)"
grep -qE '^I: [^ ]+ (hardening-[a-z-]+|binary-has-unneeded-section) ' <<<"$lintian_out" &&
  fail "lintian finds programs built without hardening or with unneeded sections (above)"

# ---- extracted, as installed -----------------------------------------------------------
root="$SCRATCH/root"
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x" >&2; exit 1; }

# The copyright file names every library and font the pages bundle, each under the licence
# its npm package declares and with that licence's text. What is bundled is read from the
# list the build compiles in, so a library added there without its licence fails here.
copyright="$root/usr/share/doc/tessarine/copyright"
if [ ! -f "$copyright" ]; then
  fail "the package has no copyright file"
else
  head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  # One line per Files pattern: "pattern<TAB>licence"; and the licences given with their text.
  files_lic="$(awk 'BEGIN { RS = ""; FS = "\n" }
    { files = ""; lic = ""; cont = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Files:/) { files = substr($i, 7); cont = 1 }
        else if ($i ~ /^[ \t]/ && cont) files = files " " $i
        else { cont = 0; if ($i ~ /^License:/) { lic = $i; sub(/^License:[ \t]*/, "", lic); sub(/[ \t].*/, "", lic) } }
      }
      if (files != "") { n = split(files, f, /[ \t]+/); for (j = 1; j <= n; j++) if (f[j] != "") print f[j] "\t" lic } }' "$copyright")"
  texts="$(awk 'BEGIN { RS = ""; FS = "\n" } $1 ~ /^License:/ && NF > 1 { sub(/^License:[ \t]*/, "", $1); print $1 }' "$copyright")"
  bundled="$(sed -n '/^set(WEB_NPM_FILES/,/^)/p' "$SRC/web/CMakeLists.txt" | awk 'NF == 2 && $2 ~ /\// { print $2 }'
             grep -o '{WEB_MODULES}/[^"]*' "$SRC/web/CMakeLists.txt" | sed 's|^{WEB_MODULES}/||')"
  packages="$(sed -E 's#^(@[^/]+/[^/]+|[^@/][^/]*)/.*#\1#' <<<"$bundled" | sort -u)"
  grep -qx '@xterm/xterm' <<<"$packages" || fail "found no bundled npm packages in web/CMakeLists.txt: $packages"
  for pkg in $packages; do
    lic="$(awk -F '\t' -v want="web/node_modules/$pkg/*" '$1 == want { print $2 }' <<<"$files_lic")"
    if [ -z "$lic" ]; then
      fail "the copyright file does not name the bundled $pkg (Files: web/node_modules/$pkg/*)"
      continue
    fi
    grep -qxF "$lic" <<<"$texts" || fail "the copyright file names $lic for $pkg but gives no text for it"
    declared="$(sed -n 's/^  "license": *"\([^"]*\)".*/\1/p' "$SRC/web/node_modules/$pkg/package.json")"
    [ "$declared" = MIT ] && declared=Expat
    [ -z "$declared" ] || [ "$declared" = "$lic" ] ||
      fail "the copyright file gives $pkg the licence $lic, its package declares $declared"
  done
fi

# The changelog's entry is this version's, signed by the package's maintainer.
changelog="$root/usr/share/doc/tessarine/changelog.gz"
if [ ! -f "$changelog" ]; then
  fail "the package has no changelog"
else
  entry="$(zcat "$changelog")"
  [ "$(head -1 <<<"$entry")" = "tessarine ($VERSION) unstable; urgency=medium" ] ||
    fail "the changelog's first entry is not $VERSION: $(head -1 <<<"$entry")"
  grep -qF " -- $(field Maintainer)  " <<<"$entry" || fail "the changelog is not signed by $(field Maintainer)"
fi

# A manual page per program, named for it and made from its own --help.
for prog in tessarine tessarine-keeper tessarine-hook; do
  page="$root/usr/share/man/man1/$prog.1.gz"
  [ -f "$page" ] || { fail "no manual page for $prog"; continue; }
  text="$(zcat "$page")"
  name="$(sed -n '/^\.SH NAME$/{n;p;q}' <<<"$text")"
  [[ "$name" == "$prog \\- "?* ]] || fail "the manual page of $prog names '$name'"
  grep -qx '\.B '"$prog" <<<"$text" || fail "the manual page of $prog has no synopsis of $prog"
done
desktop="$root/usr/share/applications/org.tessarine.Tessarine.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=tessarine %F' "$desktop" || fail "the menu entry does not pass folders (%F)"
grep -qx 'Name=New session in folder' "$desktop" || fail "the menu entry lacks its 'New session in folder' action"
metainfo="$root/usr/share/metainfo/org.tessarine.Tessarine.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$VERSION\"" "$metainfo" || fail "the metainfo names no release $VERSION"
cmp -s "$root/usr/lib/udev/rules.d/70-tessarine-hid.rules" "$(dirname "$0")/../../devices/70-tessarine-hid.rules" ||
  fail "the udev rules differ from devices/70-tessarine-hid.rules"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 16 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/tessarine.png"
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { fail "$png is no PNG"; continue; }
  w=$((16#$(od -An -tx1 -j16 -N4 "$png" | tr -d ' \n')))
  h=$((16#$(od -An -tx1 -j20 -N4 "$png" | tr -d ' \n')))
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x${h}"
done

for prog in tessarine tessarine-keeper tessarine-hook; do
  [ -x "$root/usr/bin/$prog" ] || fail "/usr/bin/$prog is not executable"
done
out="$(env -i HOME="$SCRATCH/home" PATH=/usr/bin:/bin "$root/usr/bin/tessarine" --version 2>&1)"
rc=$?
[ $rc -eq 0 ] && [ "$out" = "Tessarine $VERSION" ] || fail "tessarine --version gave rc $rc: $out"
mkdir -p "$SCRATCH/home"
out="$(env -i HOME="$SCRATCH/home" PATH=/usr/bin:/bin "$root/usr/bin/tessarine" --usage-report 2>&1)"
rc=$?
[ $rc -eq 0 ] && [ "${out:0:1}" = "{" ] || fail "tessarine --usage-report gave rc $rc: $out"
# The keeper is a program of its own; started by hand it says what it is for.
out="$("$root/usr/bin/tessarine-keeper" 2>&1)"
grep -q "started by Tessarine" <<<"$out" || fail "tessarine-keeper did not run: $out"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
