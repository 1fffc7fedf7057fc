#!/usr/bin/env bash
# The host digest program on Linux against the shared objects and under Wine
# against the DLLs, on the same fixtures made by ImageMagick, libtiff's tools
# and pydicom: the two must print the same lines.
#   run_hostdigest.sh <Linux build> <Windows build> <source folder>
set -euo pipefail
linux=$1
win=$2
src=$3
for f in "$linux/bin/hostdigest" "$linux/lib/libQXDCM32.so" "$win/bin/hostdigest.exe" "$win/lib/QXDCM32.DLL"; do
  if [ ! -e "$f" ]; then echo "missing $f (build the default and win32 presets first)"; exit 1; fi
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/qx_hostdigest.XXXXXX")
if [ -z "${QX_KEEP:-}" ]; then trap 'rm -rf "$dir"' EXIT; else echo "fixtures in $dir"; fi
cd "$dir"

# TIFF pages of every depth and compression the reader takes.
/usr/bin/python3 - <<'PY'
w, h = 37, 23
open("g.gray", "wb").write(bytes((x * 7 + y * 11) % 256 for y in range(h) for x in range(w)))
open("c.rgb", "wb").write(bytes(((x * 9 + y * 3 + k * 80) % 256) for y in range(h) for x in range(w) for k in range(3)))
PY
size="-size 37x23 -depth 8"
convert $size gray:g.gray -depth 8 g8.tif
convert $size rgb:c.rgb -depth 8 c24.tif
convert c24.tif -colors 16 -type Palette -depth 4 p4.tif
convert c24.tif -colors 120 -type Palette -depth 8 p8.tif
convert g8.tif -depth 4 g4.tif
convert g8.tif -colorspace Gray -threshold 45% -type Bilevel -depth 1 b1.tif
tiffcp -c lzw c24.tif lzw.tif
tiffcp -c packbits p8.tif packbits.tif
tiffcp -c g3 b1.tif g3.tif
tiffcp -c g4 b1.tif g4.tif
tiffcp -c lzw g8.tif c24.tif p4.tif multi.tif
rm -f g.gray c.rgb

# DICOM files of the readable image classes.
fixtures="$src/dicom/engine/testdata/fixtures.py"
/usr/bin/python3 "$fixtures" make g8.dcm rows=9 cols=7
/usr/bin/python3 "$fixtures" make g16.dcm rows=9 cols=7 ba=16 bs=12
/usr/bin/python3 "$fixtures" make s16.dcm rows=6 cols=11 ba=16 bs=16 pr=1
/usr/bin/python3 "$fixtures" make m1.dcm rows=5 cols=8 pi=MONOCHROME1
/usr/bin/python3 "$fixtures" make rgb.dcm rows=6 cols=5 pi=RGB
/usr/bin/python3 "$fixtures" make frames.dcm rows=4 cols=6 frames=3
/usr/bin/python3 "$fixtures" make pal.dcm rows=7 cols=9 "pi=PALETTE COLOR" lut=8
/usr/bin/python3 "$fixtures" jpeg jpeg.dcm L 8 10 2 >/dev/null

files=$(ls *.tif *.dcm | sort)
"$linux/bin/hostdigest" "$linux/lib" $files > linux.txt

export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all
# Without a display a message box returns at once instead of waiting for a user.
unset DISPLAY WAYLAND_DISPLAY
winpath() { echo "Z:$1" | tr / '\\'; }
winfiles=()
for f in $files; do winfiles+=("$(winpath "$dir/$f")"); done
wine "$win/bin/hostdigest.exe" "$(winpath "$win/lib")" "${winfiles[@]}" 2>wine.err | tr -d '\r' > windows.txt || {
  echo "the Windows program failed"; cat wine.err; }

if diff -u linux.txt windows.txt; then
  echo "$(grep -c . linux.txt) lines alike over $(echo $files | wc -w) files"
else
  echo "Linux and Windows differ (- Linux, + Windows)"
  exit 1
fi
