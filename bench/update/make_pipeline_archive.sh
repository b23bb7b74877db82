#!/usr/bin/env bash
# The patch archive of the pipeline a publisher would script with the best
# tools, from game folder OLD to game folder NEW: for each file of NEW, `cmp`
# with its old version, `xdelta3 -9 -e -s` of each changed one, a copy of each
# new one, then `zip` (the patches stored, as they are compressed already; the
# new files deflated) and `md5sum` of the archive. The update benchmark
# (run) serves what it makes; the publishing benchmark (../publish/run) times
# it beside ravelin-publish.
#
#   make_pipeline_archive.sh OLD NEW WORK ARCHIVE
#
# Writes into the folder WORK, made anew, the patches (WORK/patches/FILE.vcdiff),
# the new files (WORK/files/FILE) and the script WORK/apply.sh that applies
# them in a game folder (it downloads the archive from
# http://127.0.0.1/peer/NAME and its checksum beside it, checks, extracts,
# patches, copies and removes the files that NEW no longer has); then the
# archive ARCHIVE, named NAME, and its checksum ARCHIVE without ".zip" and
# with ".md5". Absolute paths.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: make_pipeline_archive.sh OLD NEW WORK ARCHIVE" >&2
  exit 2
fi
OLD=$1 NEW=$2 work=$3 archive=$4
name=$(basename "$archive")

rm -rf "$work"
rm -f "$archive"
mkdir -p "$work/patches" "$work/files" "$(dirname "$archive")"
script="$work/apply.sh"
{
  echo 'set -e'
  echo 'mkdir -p temp'
  echo "curl -sS -o temp/$name http://127.0.0.1/peer/$name"
  echo "[ \"\$(md5sum <temp/$name | cut -c1-32)\" = \"\$(curl -sS http://127.0.0.1/peer/${name%.zip}.md5)\" ]"
  echo "unzip -q -o temp/$name -d temp/update"
} >"$script"
(cd "$NEW" && find . -type f -printf '%P\0' | sort -z) | while IFS= read -r -d '' file; do
  q=$(printf '%q' "$file")
  if [ -f "$OLD/$file" ]; then
    cmp -s "$OLD/$file" "$NEW/$file" && continue
    mkdir -p "$(dirname "$work/patches/$file")"
    xdelta3 -9 -e -s "$OLD/$file" "$NEW/$file" "$work/patches/$file.vcdiff"
    echo "xdelta3 -d -s $q temp/update/patches/$q.vcdiff $q.new && mv -f $q.new $q" >>"$script"
  else
    mkdir -p "$(dirname "$work/files/$file")"
    cp "$NEW/$file" "$work/files/$file"
    echo "mkdir -p \"\$(dirname $q)\" && cp temp/update/files/$q $q" >>"$script"
  fi
done
(cd "$OLD" && find . -type f -printf '%P\0' | sort -z) | while IFS= read -r -d '' file; do
  [ -e "$NEW/$file" ] || echo "rm -f $(printf '%q' "$file")" >>"$script"
done
(cd "$work" && zip -q -r -0 "$archive" patches && zip -q -r "$archive" files)
md5sum "$archive" | cut -d' ' -f1 >"${archive%.zip}.md5"
