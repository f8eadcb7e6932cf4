#!/usr/bin/env bash
# Builds Tessel's Debian package from a Release build and checks it the way Debian and the
# desktops will: lintian --pedantic with no error and no warning, every desktop entry through
# desktop-file-validate, the AppStream metadata through appstreamcli (offline), the file types
# of the entries against the actions' extension sets (both ways), the shells' completions, the
# one version everywhere,
# and an install and purge with apt-get that leaves nothing behind.
#
#   scripts/package.sh [BUILD_DIR]     default: build-release (configured as Release if new)
#
# Needs root (or sudo) for the install and purge.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-release}
[[ $build = /* ]] || build=$root/$build

fail() { echo "package.sh: $*" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; exit 1; }
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" ||
  fail "$build is not a Release build"
cmake --build "$build" -j"$(nproc)"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

echo "== building the package"
rm -f "$build"/tessel_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
debs=("$build"/tessel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single tessel_*.deb"
deb=${debs[0]}
echo "$deb"

echo "== lintian --pedantic"
lintian_out=$(lintian --pedantic "$deb" 2>&1) || true
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -Eq '^[EW]: ' <<<"$lintian_out"; then
  fail "lintian reports errors or warnings"
fi

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
share=$tree/usr/share

echo "== desktop-file-validate"
desktop_files=("$share/applications/tessel.desktop" "$share/kio/servicemenus/tessel-servicemenu.desktop"
               "$share/Thunar/sendto/tessel-sendto.desktop")
for f in "${desktop_files[@]}"; do
  [ -f "$f" ] || fail "missing ${f#"$tree"}"
  out=$(desktop-file-validate "$f" 2>&1) || { echo "$out"; fail "${f#"$tree"} is not valid"; }
  [ -z "$out" ] || { echo "$out"; fail "desktop-file-validate has remarks on ${f#"$tree"}"; }
done
[ ! -x "$share/kio/servicemenus/tessel-servicemenu.desktop" ] ||
  fail "the Dolphin service menu is executable"

echo "== appstreamcli validate --no-net"
metainfo=("$share"/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ] || fail "no single metainfo file"
appstreamcli validate --no-net --explain "${metainfo[0]}"
appstreamcli validate-tree --no-net "$tree"

echo "== icons"
for size in 16 22 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${size}x${size}/apps/tessel.png
  [ -f "$icon" ] || fail "missing icon ${icon#"$tree"}"
done
for f in "${desktop_files[@]}"; do
  grep -Eq '^Icon=tessel$' "$f" || fail "${f#"$tree"} does not use the tessel icon"
done
grep -q '^Icon-Name=tessel$' "$share/nemo/actions/tessel.nemo_action" ||
  fail "the Nemo action does not use the tessel icon"

echo "== file types against the extension sets"
# The extensions the actions accept: those of both sets in tsl/metadata/extensionsets.h (the
# capture date is used, and ExifTool is given the file to read and write it).
set_of() { # name of the set
  sed -n "/ $1 = {/,/};/p" "$root/tsl/metadata/extensionsets.h" | grep -o '"\.[a-z0-9]*"' | tr -d '"' | sort -u
}
accepted=$(comm -12 <(set_of Tool) <(set_of CaptureDate))
[ -n "$accepted" ] || fail "no extension sets found in tsl/metadata/extensionsets.h"
# Each extension's type by the shared MIME-info database (its heaviest glob); a camera's RAW type
# that the database does not name goes by the generic camera RAW type.
mime_of() {
  awk -F: -v g="*$1" '$3 == g { print $1 ":" $2 }' /usr/share/mime/globs2 | sort -t: -k1,1nr |
    head -n1 | cut -d: -f2
}
expected=$( { for ext in $accepted; do
                t=$(mime_of "$ext"); [ -n "$t" ] || t=image/x-dcraw; echo "$t"
              done; echo inode/directory; } | sort -u)
for f in "${desktop_files[@]}"; do
  listed=$(sed -n 's/^MimeType=//p' "$f" | tr ';' '\n' | sed '/^$/d' | sort -u)
  missing=$(comm -23 <(echo "$expected") <(echo "$listed"))
  extra=$(comm -13 <(echo "$expected") <(echo "$listed"))
  [ -z "$missing" ] || fail "${f#"$tree"} lacks types that the actions accept: $missing"
  [ -z "$extra" ] || fail "${f#"$tree"} claims types that no action accepts: $extra"
done
nemo=$(sed -n 's/^Extensions=//p' "$share/nemo/actions/tessel.nemo_action" | tr ';' '\n' | sed '/^$/d' | sort -u)
[ "$nemo" = "$( { echo dir; echo "$accepted"; } | sort -u)" ] ||
  fail "the Nemo action's extensions are not the accepted ones: $nemo"
# Thunar's patterns are case-sensitive: each ending comes in every case, and the folders' action
# matches any name ("*").
thunar=$(sed -n 's:.*<patterns>\(.*\)</patterns>.*:\1:p' "$share/tessel/thunar-uca.xml" | tr ';' '\n' |
         grep -vx '\*' | sed 's/^\*//' | tr '[:upper:]' '[:lower:]' | sort -u)
[ "$thunar" = "$accepted" ] || fail "the Thunar action's patterns are not the accepted ones: $thunar"
grep -qx '	<patterns>\*</patterns>' "$share/tessel/thunar-uca.xml" ||
  fail "no Thunar action for folders"

echo "== shell completions"
for f in bash-completion/completions/tsl bash-completion/completions/tessel-open \
         zsh/vendor-completions/_tsl fish/vendor_completions.d/tsl.fish \
         fish/vendor_completions.d/tessel-open.fish; do
  [ -f "$share/$f" ] || fail "missing /usr/share/$f"
done

echo "== one version: $version"
deb_version=$(dpkg-deb -f "$deb" Version)
[ "${deb_version%-*}" = "$version" ] || fail "package version $deb_version, project version $version"
[ "$("$tree/usr/bin/tsl" --version)" = "tsl (Tessel) $version" ] || fail "tsl --version disagrees"
for page in tsl tessel-open; do
  zcat "$share/man/man1/$page.1.gz" | head -n1 | grep -q "\"Tessel $version\"" ||
    fail "the man page of $page does not name version $version"
done
zcat "$share/doc/tessel/changelog.Debian.gz" | head -n1 | grep -qF "tessel ($deb_version)" ||
  fail "the changelog's last entry is not $deb_version"
grep -q "<release version=\"$version\"" "${metainfo[0]}" || fail "the metainfo's release is not $version"

echo "== apt-get install, then purge"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
[ "$(/usr/bin/tsl --version)" = "tsl (Tessel) $version" ] || fail "the installed tsl --version disagrees"
installed=$(dpkg -L tessel)
$sudo apt-get purge -y -qq tessel >/dev/null
! dpkg -s tessel >/dev/null 2>&1 || dpkg -s tessel | grep -q '^Status: .* not-installed' ||
  fail "tessel is still known to dpkg after the purge"
left=""
while IFS= read -r path; do
  [ -n "$path" ] && [ "$path" != "/." ] || continue
  if [ -L "$path" ] || [ -f "$path" ]; then
    left+="$path"$'\n'
  elif [ -d "$path" ] && [[ $path == *tessel* ]]; then
    left+="$path/"$'\n'
  fi
done <<<"$installed"
[ -z "$left" ] || { printf '%s' "$left"; fail "the purge left these behind"; }
echo "== package checks passed: $(basename "$deb")"
