#!/usr/bin/env bash
# Checks that the release is reproducible: builds it from two clean clones of the current
# commit, in two folders of different names and depths, each with a build folder of its own
# (libsoxr included), and compares the two zips and SHA256SUMS byte for byte. Then checks the
# zip's entries (names and order, dates, text files) and that SOURCE_DATE_EPOCH dates them.
# Only committed changes are checked. The clones are removed after a pass, kept after a fault.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

commit=$(git -C "$ROOT" rev-parse HEAD)
work="$BUILD/release-check"
rm -rf "$work"
mkdir -p "$work"
one="$work/one/tarn-samples"
two="$work/two/a/deeper/folder/ts"

# release_in DIR [VAR=VALUE...]: the release script of the clone in DIR, with nothing of this
# tree's build folder or Wine prefix in its environment.
release_in() {
  local dir="$1"; shift
  (cd "$dir" && env -u TARN_BUILD -u WINEPREFIX "$@" bash scripts/release.sh)
}

for dir in "$one" "$two"; do
  git clone -q "$ROOT" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  echo "release-check: building $commit in $dir"
  release_in "$dir" > "$dir.log" 2>&1 || { tail -n 40 "$dir.log"; echo "release-check: the build in $dir failed"; exit 1; }
done

a=("$one"/build/release/*.zip)
b=("$two"/build/release/*.zip)
if [ ${#a[@]} -ne 1 ] || [ ! -f "${a[0]}" ] || [ ${#b[@]} -ne 1 ] || [ ! -f "${b[0]}" ]; then
  echo "release-check: the builds did not each give one zip"; exit 1
fi
if [ "$(basename "${a[0]}")" != "$(basename "${b[0]}")" ] || ! cmp -s "${a[0]}" "${b[0]}" ||
   ! cmp -s "$one/build/release/SHA256SUMS" "$two/build/release/SHA256SUMS"; then
  echo "release-check: the two builds differ:"
  python3 - "${a[0]}" "${b[0]}" <<'EOF'
import sys, zipfile
za, zb = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])
ia, ib = za.infolist(), zb.infolist()
print("  entries:", [i.filename for i in ia], "and", [i.filename for i in ib])
for x, y in zip(ia, ib):
    if (x.filename, x.CRC, x.date_time, x.external_attr) != (y.filename, y.CRC, y.date_time, y.external_attr):
        print(f"  {x.filename}: crc {x.CRC:08x} {x.date_time} / {y.filename}: crc {y.CRC:08x} {y.date_time}")
EOF
  exit 1
fi

# entries ZIP EPOCH: the entries are the six files in their order, each dated EPOCH, the text
# files ASCII with CRLF line ends.
entries() {
  python3 - "$1" "$2" <<'EOF'
import sys, time, zipfile
z = zipfile.ZipFile(sys.argv[1])
t = time.gmtime(int(sys.argv[2]))
want = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
names = ["TarnSamples.exe", "snesbrr.exe", "tarnsamples.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY.txt"]
got = [i.filename for i in z.infolist()]
faults = [] if got == names else [f"entries {got}, not {names}"]
for i in z.infolist():
    if i.date_time != want:
        faults.append(f"{i.filename} dated {i.date_time}, not {want}")
    data = z.read(i)
    if i.filename.endswith(".txt"):
        if not data.isascii() or data.count(b"\n") != data.count(b"\r\n") or not data.endswith(b"\r\n"):
            faults.append(f"{i.filename} is not ASCII text with CRLF line ends")
    elif data[:2] != b"MZ":
        faults.append(f"{i.filename} is no Windows program")
for f in faults:
    print("release-check: " + f)
sys.exit(1 if faults else 0)
EOF
}
entries "${a[0]}" "$(git -C "$ROOT" log -1 --format=%ct "$commit")"
echo "release-check: $(basename "${a[0]}") is the same from both clones"
cat "$one/build/release/SHA256SUMS"

# Another SOURCE_DATE_EPOCH: the same files, dated then.
release_in "$one" SOURCE_DATE_EPOCH=1700000000 > "$one.epoch.log" 2>&1 || {
  tail -n 40 "$one.epoch.log"; echo "release-check: the build with SOURCE_DATE_EPOCH failed"; exit 1
}
entries "$one"/build/release/*.zip 1700000000
rm -rf "$work"
