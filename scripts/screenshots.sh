#!/usr/bin/env bash
# Screenshots of the main window, one per action, under Xvfb with photos made for the
# purpose (dated photos, one without EXIF, a folder of holiday photos), into docs/:
# main-window.png (Set JPEG EXIF Timestamp), main-window-copy-to-creation-date.png,
# main-window-copy-file-date.png and main-window-adjust.png, and undo-a-run.png ("Undo a Run..."
# over the window, after two runs of batch mode on copies of the photos). Each shot starts
# Tessel on a fresh settings store, so it shows what a first start shows.
# SHOT_SCREEN (default 1280x800x24) and SHOT_DPI (default the X server's) set the screen; a
# SHOT_SUFFIX is put before each file's .png.
# Qt takes its DPI from the X resources, not from the X server: QT_FONT_DPI=120 stands for a
# 120 DPI screen.
# Usage: scripts/screenshots.sh [BUILD_BIN_DIR] [DOCS_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/bin}
docs=${2:-$here/docs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

photos=$work/Photos
"$bin/tsl_make_jpegs" 8 "$work/made" >/dev/null
mkdir -p "$photos/Trip"
i=0
for name in IMG_0001 IMG_0002 IMG_0003 IMG_0004 IMG_0005 beach Trip/IMG_0101 Trip/IMG_0102; do
  mv "$work/made/img0000$i.jpg" "$photos/$name.jpg"
  i=$((i + 1))
done
set_date() { exiftool -q -overwrite_original "-DateTimeOriginal=$2" "$photos/$1" >/dev/null; }
set_date IMG_0001.jpg "2014:07:04 10:12:45"
set_date IMG_0002.jpg "2014:07:04 22:41:03"
set_date IMG_0003.jpg "2015:12:31 23:59:58"
# IMG_0004.jpg keeps no EXIF information.
set_date IMG_0005.jpg "2016:02:29 08:05:30"
set_date beach.jpg "2014:07:05 17:30:00"
set_date Trip/IMG_0101.jpg "2019:08:14 09:15:00"
set_date Trip/IMG_0102.jpg "2019:08:15 18:47:12"
touch -d "2024-05-01 12:00:00" "$photos"/*.jpg "$photos"/Trip/*.jpg

shot() { # action index, output file
  local config=$work/config-$1
  mkdir -p "$config/Oakhollow"
  printf '[General]\nLastActionIndex=%d\n' "$1" >"$config/Oakhollow/Tessel.conf"
  XDG_CONFIG_HOME=$config xvfb-run -a -s "-screen 0 ${SHOT_SCREEN:-1280x800x24}${SHOT_DPI:+ -dpi $SHOT_DPI}" bash -c '
    "$0" "$1"/IMG_000*.jpg "$1"/Trip "$1"/beach.jpg & pid=$!
    sleep "${SHOT_DELAY:-6}"
    import -window root "$2"
    kill "$pid"; wait "$pid" 2>/dev/null || true' "$bin/tsl" "$photos" "$work/shot.png"
  # The window sits at the top left of an otherwise black screen.
  convert "$work/shot.png" -trim +repage "$2"
  echo "$2"
}
shot 0 "$docs/main-window${SHOT_SUFFIX:-}.png"
shot 1 "$docs/main-window-copy-to-creation-date${SHOT_SUFFIX:-}.png"
shot 2 "$docs/main-window-copy-file-date${SHOT_SUFFIX:-}.png"
shot 3 "$docs/main-window-adjust${SHOT_SUFFIX:-}.png"
# "Undo a Run...", opened by Ctrl+Z, with two runs kept.
state=$work/state
copies=$work/Copies
cp -r "$photos" "$copies"
XDG_STATE_HOME=$state "$bin/tsl" --batch adjust --add 1h23m --accept-risk "$copies"/IMG_000*.jpg \
  "$copies"/beach.jpg >/dev/null || true
XDG_STATE_HOME=$state "$bin/tsl" --batch adjust --add 1h23m --accept-risk "$copies/Trip" >/dev/null || true
config=$work/config-undo
mkdir -p "$config/Oakhollow"
printf '[General]\nLastActionIndex=3\n' >"$config/Oakhollow/Tessel.conf"
XDG_STATE_HOME=$state XDG_CONFIG_HOME=$config xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$0" "$1"/IMG_000*.jpg "$1"/Trip "$1"/beach.jpg & pid=$!
  sleep "${SHOT_DELAY:-6}"
  "$3" ctrl+z
  sleep 2
  import -window root "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true' "$bin/tsl" "$copies" "$work/shot.png" "$here/scripts/xkey.py"
convert "$work/shot.png" -trim +repage "$docs/undo-a-run.png"
echo "$docs/undo-a-run.png"
