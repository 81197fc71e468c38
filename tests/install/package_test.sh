#!/bin/sh
# cpack -G DEB makes a package whose dependencies name the libraries the program links or opens
# on first use; the package, unpacked into a scratch root, holds the program, its page and
# completions, and the program in it packs the examples.
# Usage: package_test.sh BUILD_DIR VORPAK SOURCE_DIR
set -eu
build=$1
source_dir=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$build/vorpak.1" ] || fail "no $build/vorpak.1: the build's vorpak_docs target makes it"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb=$(ls "$scratch"/package/vorpak_*.deb) || fail "no .deb made: $(cat "$scratch/cpack.log")"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl1.2 libsdl-image1.2 zlib1g libdeflate libimagequant libwebp libavif libgeos-c libxxhash libsquish \
  libastcenc android-libetc1 libc6 libstdc++6; do
  printf '%s\n' "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vorpak usr/share/man/man1/vorpak.1 usr/share/bash-completion/completions/vorpak \
  usr/share/zsh/site-functions/_vorpak usr/share/doc/vorpak/Usage.txt; do
  [ -f "$root/$file" ] || fail "the package has no $file"
done
# Every library found, android-libetc1's private folder through the program's run path.
missing=$(ldd "$root/usr/bin/vorpak" | grep 'not found' || true)
[ -z "$missing" ] || fail "the packed program misses libraries: $missing"

cp -r "$source_dir/examples" "$scratch/examples"
cd "$scratch"
out=$("$root/usr/bin/vorpak" examples) || fail "the packed program failed on the examples"
printf '%s\n' "$out" | grep -q '^Complete: examples_atlas.png$' || fail "unexpected output: $out"
for file in examples_atlas.png examples_assign.csv examples_assign.vorp; do
  [ -s "$file" ] || fail "the run wrote no $file"
done
"$root/usr/bin/vorpak" --format json-hash,atlas --gpu-format etc2 --output public examples >/dev/null 2>&1 ||
  fail "the packed program failed with --format json-hash,atlas --gpu-format etc2"
for file in examples.json examples.atlas examples_atlas.etc2.ktx examples.etc2.json; do
  [ -s "public/$file" ] || fail "the run wrote no public/$file"
done
echo "$(basename "$deb"): Depends: $depends; unpacked, it packs the examples"
