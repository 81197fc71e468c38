#!/usr/bin/env bash
# Size benchmark: vorpak's smaller pictures against the optimisers users run on its plain PNG,
# side by side on the same atlases in one sitting, each a whole fresh process timed from
# outside by /usr/bin/time -v.
#
#   bench/size_bench.sh [SET...]      # default sets: emoji sprites1000 sprites10000
#
# Sets: `emoji` is real sprite art, 1,000 of the 64-pixel PNGs of the npm package
# emoji-datasource-twitter (fetched once with `npm pack` into the data folder); `spritesN` is
# N generated sprites (bench/make_sprites.py). Every set is packed with
# `--packer maxrects --size pot --format json-hash`.
#
# Rows: the plain run (the reference: its atlas is the one the other tools are given), vorpak
# with each new option, then optipng -o2, zopflipng (its defaults), pngquant (its defaults and
# --speed 1), cwebp -q 90 and cwebp -lossless. Columns: bytes of the picture, ratio to the plain
# picture, whole-run wall seconds (vorpak: the median of RUNS runs, taken in turn with the plain
# run; the tools: one run), wall ratio to the plain run, peak memory, PSNR over premultiplied
# RGBA against the plain atlas (bench/psnr.cpp; "exact" when nothing visible differs). A
# lossless output that does not decode to the plain atlas's pixels stops the script; so does a
# vorpak WebP file that is larger than cwebp's at the same settings.
#
# Environment: RUNS (default 3), VORPAK_BENCH_DATA (default build-bench-data/ in the checkout),
# SLOW_TOOLS=0 leaves out zopflipng on sets of more than 2,000 images (it takes many minutes).
# The tools come from Debian (optipng, zopfli, pngquant, webp, time), installed when missing.
# Progress goes to standard error, the markdown tables to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
data=${VORPAK_BENCH_DATA:-$root/build-bench-data}
slow_tools=${SLOW_TOOLS:-1}
if [ $# -eq 0 ]; then set -- emoji sprites1000 sprites10000; fi
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "RUNS must be a positive count" >&2; exit 2; }

# npm fetches the emoji package; a node from elsewhere brings its own npm.
extra="time python3 optipng zopfli pngquant webp"
command -v npm >/dev/null || extra+=" npm"
VORPAK_EXTRA_PACKAGES="$extra ${VORPAK_EXTRA_PACKAGES:-}" \
  "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DVORPAK_BENCH=ON -DVORPAK_TESTS=OFF
vorpak=$root/build-bench/vorpak
psnr=$root/build-bench/bench/vorpak_psnr
mkdir -p "$data"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The emoji set: 1,000 of the package's 64-pixel PNGs, by name.
emoji_set() { "$root/bench/emoji_set.sh" "$data"; }

set_dir() {
  case $1 in
    emoji) emoji_set ;;
    sprites[1-9]*) python3 "$root/bench/make_sprites.py" --out "$data" "${1#sprites}" | tail -n 1 ;;
    *) echo "unknown set $1" >&2; exit 2 ;;
  esac
}

# Runs a command under /usr/bin/time -v in directory $1, its report in $2; fails the script when
# the command fails.
timed() {
  local dir=$1 report=$2
  shift 2
  if ! (cd "$dir" && /usr/bin/time -v -o "$report" "$@" >"$report.out" 2>"$report.err"); then
    echo "failed: $* (in $dir)" >&2
    cat "$report.out" "$report.err" >&2
    exit 1
  fi
}
wall_seconds() {
  sed -n 's/^\s*Elapsed (wall clock) time[^:]*: *//p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }'
}
peak_kib() { sed -n 's/^\s*Maximum resident set size (kbytes): *//p' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

versions() {
  echo "vorpak $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'); libdeflate" \
    "$(pkg-config --modversion libdeflate), zlib $(pkg-config --modversion zlib), libimagequant" \
    "$(pkg-config --modversion imagequant), libwebp $(pkg-config --modversion libwebp);" \
    "$(optipng -v | head -n 1); zopflipng $(dpkg-query -W -f='${Version}' zopfli) (Debian zopfli);" \
    "pngquant $(pngquant --version | head -n 1); cwebp $(cwebp -version | head -n 1)"
}

# vorpak options of each row, by label.
labels=(plain optimize optimize=2 optimize=max quantize "quantize --no-dither" "webp -q 90" "webp lossless")
declare -A args=(
  [plain]=""
  [optimize]="--optimize"
  [optimize=2]="--optimize=2"
  [optimize=max]="--optimize=max"
  [quantize]="--quantize"
  ["quantize --no-dither"]="--quantize --no-dither"
  ["webp -q 90"]="--image-format webp --webp-quality 90"
  ["webp lossless"]="--image-format webp --webp-lossless"
)

cpu=$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($cpu), load average $(cut -d' ' -f1-3 /proc/loadavg); RUNS=$runs"
echo
versions
echo

for set in "$@"; do
  dir=$(set_dir "$set")
  count=$(find "$dir" -maxdepth 1 -type f \( -name '*.png' -o -name '*.bmp' \) | wc -l)
  work=$scratch/$set
  mkdir -p "$work"
  stem=bench
  common=(--packer maxrects --size pot --format json-hash --name "$stem")
  declare -A wall=() peak=() bytes=() quality=()

  # vorpak: every row in turn, RUNS times, so that a change in the machine's speed hits all.
  for ((i = 1; i <= runs; ++i)); do
    for label in "${labels[@]}"; do
      out=$work/${label// /_}
      mkdir -p "$out"
      read -r -a extra <<<"${args[$label]}"
      timed "$out" "$scratch/t" "$vorpak" "${common[@]}" "${extra[@]}" "$dir"
      wall[$label]+="$(wall_seconds "$scratch/t") "
      peak[$label]+="$(peak_kib "$scratch/t") "
      echo "$set $label run $i: $(wall_seconds "$scratch/t") s, $(peak_kib "$scratch/t") KiB" >&2
    done
  done
  plain=$work/plain/${stem}_atlas.png
  plain_bytes=$(stat -c %s "$plain")
  side=$(python3 -c 'import json, sys; m = json.load(open(sys.argv[1]))["meta"]["size"]; print("%d x %d" % (m["w"], m["h"]))' \
    "$work/plain/$stem.json")

  picture_of() {  # the picture file a row wrote
    local out=$work/${1// /_}
    ls "$out/${stem}_atlas".* | head -n 1
  }
  for label in "${labels[@]}"; do
    file=$(picture_of "$label")
    bytes[$label]=$(stat -c %s "$file")
    quality[$label]=$("$psnr" "$plain" "$file" | sed 's/^psnr //')
  done

  # The tools, once each, on the plain atlas (a copy, as some of them write in place).
  tools=(optipng "zopflipng" "pngquant" "pngquant --speed 1" "cwebp -q 90" "cwebp -lossless")
  for tool in "${tools[@]}"; do
    if [ "$tool" = zopflipng ] && [ "$slow_tools" = 0 ] && [ "$count" -gt 2000 ]; then continue; fi
    t=$work/tool_${tool// /_}
    mkdir -p "$t"
    cp "$plain" "$t/in.png"
    case $tool in
      optipng) timed "$t" "$scratch/t" optipng -quiet -o2 -out out.png in.png; file=$t/out.png ;;
      zopflipng) timed "$t" "$scratch/t" zopflipng -y in.png out.png; file=$t/out.png ;;
      pngquant) timed "$t" "$scratch/t" pngquant --force --output out.png in.png; file=$t/out.png ;;
      "pngquant --speed 1") timed "$t" "$scratch/t" pngquant --speed 1 --force --output out.png in.png; file=$t/out.png ;;
      "cwebp -q 90") timed "$t" "$scratch/t" cwebp -quiet -q 90 in.png -o out.webp; file=$t/out.webp ;;
      "cwebp -lossless") timed "$t" "$scratch/t" cwebp -quiet -lossless in.png -o out.webp; file=$t/out.webp ;;
    esac
    echo "$set $tool: $(wall_seconds "$scratch/t") s" >&2
    labels+=("$tool")
    wall[$tool]=$(wall_seconds "$scratch/t")
    peak[$tool]=$(peak_kib "$scratch/t")
    bytes[$tool]=$(stat -c %s "$file")
    quality[$tool]=$("$psnr" "$plain" "$file" | sed 's/^psnr //')
  done

  # Lossless rows must be exact; vorpak's WebP no larger than cwebp's at the same settings.
  for label in plain optimize optimize=2 optimize=max "webp lossless" optipng zopflipng "cwebp -lossless"; do
    [ -n "${bytes[$label]:-}" ] || continue
    [ "${quality[$label]}" = inf ] || { echo "$set $label: not lossless (psnr ${quality[$label]})" >&2; exit 1; }
  done
  for pair in "webp -q 90:cwebp -q 90" "webp lossless:cwebp -lossless"; do
    ours=${pair%%:*} theirs=${pair#*:}
    if [ "${bytes[$ours]}" -gt "${bytes[$theirs]}" ]; then
      echo "$set: vorpak $ours writes ${bytes[$ours]} bytes, cwebp ${bytes[$theirs]}" >&2
      exit 1
    fi
  done

  plain_wall=$(median ${wall[plain]})
  echo "### $set: $count images, atlas $side, plain picture $plain_bytes bytes"
  echo
  echo "| output | bytes | ratio to plain | wall s | wall ratio to plain run | peak MiB | PSNR dB |"
  echo "|---|--:|--:|--:|--:|--:|--:|"
  for label in "${labels[@]}"; do
    w=$(median ${wall[$label]})
    p=$(median ${peak[$label]})
    case $label in
      plain | optimize* | quantize* | webp*) name="vorpak ${args[$label]:-(plain)}" ;;
      *) name=$label ;;
    esac
    q=${quality[$label]}
    [ "$q" = inf ] && q=exact
    awk -v n="$name" -v b="${bytes[$label]}" -v pb="$plain_bytes" -v w="$w" -v pw="$plain_wall" -v p="$p" -v q="$q" \
      'BEGIN { printf "| %s | %d | %.3f | %.2f | %.2f | %.1f | %s |\n", n, b, b / pb, w, w / pw, p / 1024, q }'
  done
  echo
  labels=("${labels[@]:0:8}")
  unset wall peak bytes quality
done
