#!/usr/bin/env bash
# The image runtime on a small fake application directory, for real: mksquashfs, the kernel's
# FUSE, unshare for a machine without FUSE.
#   runtime_test.sh RUNTIME mount|extract|fallback
# mount     runs from the mounted image: environment, arguments, exit status, process identity,
#           signals, and the mount gone afterwards (also when the program is killed hard)
# extract   --appimage-extract (tree, modes, links; every squashfs compressor), extract-and-run
#           by option and by environment (temporary copy removed, signals passed on), an image-less
#           runtime refused
# fallback  with /dev/fuse unusable (a private mount namespace), the program still runs, from a
#           temporary copy
# Exit status 77 skips (no FUSE here, or no namespaces for the fallback case).
set -euo pipefail
runtime=$1 mode=$2

work=$(mktemp -d /tmp/vantrel-runtime-test.XXXXXX)
cleanup() {
  # A failed case may leave a mount behind; take it down before removing the tree.
  local m
  for m in $(awk -v w="$work/" 'index($5, w) == 1 { print $5 }' /proc/self/mountinfo); do
    fusermount3 -u -z "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { # expect FILE KEY VALUE
  local got
  got=$(sed -n "s/^$2=//p" "$1" | head -1)
  [[ $got == "$3" ]] || fail "$2 is '$got', expected '$3' (report: $(tr '\n' ' ' <"$1"))"
}

# The fake application: AppRun reports what it sees to $REPORT, then exits as told.
app=$work/AppDir
mkdir -p "$app/usr/share/data" "$app/usr/bin" "$app/empty" "$app/private"
cat >"$app/AppRun" <<'EOF'
#!/bin/sh
{
  echo "pid=$$"
  echo "appdir=$APPDIR"
  echo "appimage=$APPIMAGE"
  echo "argv0=$ARGV0"
  n=0
  for a in "$@"; do n=$((n + 1)); echo "arg$n=$a"; done
  echo "args=$n"
  if awk -v d="$APPDIR" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "mounted=yes"
  else
    echo "mounted=no"
  fi
  echo "data=$(sha256sum <"$APPDIR/usr/share/data/blob" | cut -d' ' -f1)"
  echo "tool=$("$APPDIR/usr/bin/tool")"
} >"$REPORT"
case "$1" in
  exit:*) exit "${1#exit:}" ;;
  wait)
    trap 'echo "signal=TERM" >>"$REPORT"; exit 143' TERM
    echo "ready=yes" >>"$REPORT"
    while :; do sleep 0.05; done ;;
esac
EOF
printf '#!/bin/sh\necho tool-ok\n' >"$app/usr/bin/tool"
chmod 0755 "$app/AppRun" "$app/usr/bin/tool"
# Several squashfs blocks and a fragment, so that both paths of reading are used.
head -c 1500000 /dev/urandom >"$app/usr/share/data/blob"
echo "small" >"$app/usr/share/data/name with spaces"
: >"$app/usr/share/data/empty-file"
chmod 0640 "$app/usr/share/data/empty-file"
chmod 0750 "$app/private"
ln -s usr/share/data "$app/data-link"
# Read ahead while the program runs, unsafe and missing names among them.
printf 'usr/share/data/blob\n../outside\n/etc/passwd\nmissing\nusr/bin/tool\n' >"$app/.prefetch"
ln -s /nonexistent/target "$app/dangling"
blob_sum=$(sha256sum <"$app/usr/share/data/blob" | cut -d' ' -f1)

image() { # image OUT [mksquashfs compression options]
  local out=$1
  shift
  mksquashfs "$app" "$work/image.sqfs" -root-owned -noappend -no-progress -quiet -no-xattrs "$@" >/dev/null
  cat "$runtime" "$work/image.sqfs" >"$out"
  chmod 0755 "$out"
  rm -f "$work/image.sqfs"
}

leftovers() { # what the runtime left in TMPDIR or the mount table
  find "$TMPDIR" -mindepth 1 -maxdepth 1
  awk -v t="$TMPDIR/" 'index($5, t) == 1 { print "mount " $5 }' /proc/self/mountinfo
}

wait_clean() { # the file system server goes shortly after the program
  for _ in $(seq 200); do
    [[ -z $(leftovers) ]] && return 0
    sleep 0.05
  done
  fail "left behind after $1: $(leftovers | tr '\n' ' ')"
}

wait_ready() {
  for _ in $(seq 400); do
    grep -q '^ready=yes' "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "the program never got ready"
}

img=$work/Fake.AppImage
image "$img" -comp zstd

case $mode in
mount)
  REPORT=$work/probe.txt "$img" exit:0 >"$work/probe.out" 2>&1 || true
  if ! grep -q '^mounted=yes' "$work/probe.txt"; then
    echo "SKIP: FUSE is not available here: $(tr '\n' ' ' <"$work/probe.out")"
    exit 77
  fi
  wait_clean "the probe"

  # Environment, arguments (spaces and an empty one kept), exit status; started through a
  # link, APPIMAGE is the real file and ARGV0 the name used.
  ln -s "$img" "$work/link.AppImage"
  rc=0
  REPORT=$work/r1.txt "$work/link.AppImage" exit:7 "two words" "" --flag >/dev/null || rc=$?
  ((rc == 7)) || fail "exit status $rc, expected 7"
  expect "$work/r1.txt" mounted yes
  expect "$work/r1.txt" appimage "$img"
  expect "$work/r1.txt" argv0 "$work/link.AppImage"
  expect "$work/r1.txt" args 4
  expect "$work/r1.txt" arg2 "two words"
  expect "$work/r1.txt" arg3 ""
  expect "$work/r1.txt" arg4 --flag
  expect "$work/r1.txt" data "$blob_sum"
  expect "$work/r1.txt" tool tool-ok
  appdir=$(sed -n 's/^appdir=//p' "$work/r1.txt")
  [[ $appdir == "$TMPDIR"/* ]] || fail "mounted below '$appdir', not below TMPDIR"
  wait_clean "a normal exit"

  # The program is the process that was started (signals reach it directly).
  REPORT=$work/r2.txt "$img" wait >/dev/null 2>&1 &
  pid=$!
  wait_ready "$work/r2.txt"
  expect "$work/r2.txt" pid "$pid"
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  ((rc == 143)) || fail "exit status $rc after SIGTERM, expected 143"
  expect "$work/r2.txt" signal TERM
  wait_clean "SIGTERM"

  # Killed without a chance to clean up: the server still unmounts.
  REPORT=$work/r3.txt "$img" wait >/dev/null 2>&1 &
  pid=$!
  wait_ready "$work/r3.txt"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  wait_clean "SIGKILL"
  ;;

extract)
  # --appimage-extract: the same tree, modes and links; into an existing tree too.
  for comp in "gzip" "xz" "lz4" "lzo" "zstd"; do
    image "$work/$comp.AppImage" -comp "$comp"
    rm -rf "$work/x" && mkdir "$work/x"
    (cd "$work/x" && "$work/$comp.AppImage" --appimage-extract) || fail "--appimage-extract failed with $comp"
    diff -r --no-dereference "$app" "$work/x/squashfs-root" || fail "extracted tree differs ($comp)"
  done
  root=$work/x/squashfs-root
  for f in AppRun:755 usr/bin/tool:755 usr/share/data/empty-file:640 private:750 "usr/share/data/name with spaces:644"; do
    got=$(stat -c %a "$root/${f%:*}")
    [[ $got == "${f##*:}" ]] || fail "${f%:*} has mode $got, expected ${f##*:}"
  done
  [[ $(readlink "$root/dangling") == /nonexistent/target ]] || fail "dangling link not kept"
  echo changed >"$root/usr/share/data/name with spaces"
  (cd "$work/x" && "$img" --appimage-extract) || fail "extracting over an existing tree failed"
  diff -r --no-dereference "$app" "$root" || fail "re-extracted tree differs"

  offset=$("$img" --appimage-offset)
  ((offset == $(stat -c %s "$runtime"))) || fail "offset $offset is not the runtime's size"

  # Extract-and-run, by environment and by option (which the program does not see).
  rc=0
  APPIMAGE_EXTRACT_AND_RUN=1 REPORT=$work/e1.txt "$img" exit:5 "a b" >/dev/null || rc=$?
  ((rc == 5)) || fail "exit status $rc, expected 5"
  expect "$work/e1.txt" mounted no
  expect "$work/e1.txt" appimage "$img"
  expect "$work/e1.txt" args 2
  expect "$work/e1.txt" arg2 "a b"
  expect "$work/e1.txt" data "$blob_sum"
  expect "$work/e1.txt" tool tool-ok
  [[ $(sed -n 's/^appdir=//p' "$work/e1.txt") == "$TMPDIR"/* ]] || fail "extracted outside TMPDIR"
  [[ -z $(leftovers) ]] || fail "temporary copy left behind: $(leftovers)"
  REPORT=$work/e2.txt "$img" --appimage-extract-and-run exit:0 x >/dev/null || fail "extract-and-run option failed"
  expect "$work/e2.txt" mounted no
  expect "$work/e2.txt" args 2
  expect "$work/e2.txt" arg1 exit:0
  [[ -z $(leftovers) ]] || fail "temporary copy left behind: $(leftovers)"

  # A signal for the runtime reaches the program, and the copy still goes.
  APPIMAGE_EXTRACT_AND_RUN=1 REPORT=$work/e3.txt "$img" wait >/dev/null 2>&1 &
  pid=$!
  wait_ready "$work/e3.txt"
  [[ $(sed -n 's/^pid=//p' "$work/e3.txt") != "$pid" ]] || fail "expected a child process"
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  ((rc == 143)) || fail "exit status $rc after SIGTERM, expected 143"
  expect "$work/e3.txt" signal TERM
  [[ -z $(leftovers) ]] || fail "temporary copy left behind after SIGTERM: $(leftovers)"

  # The runtime alone carries no image.
  cp "$runtime" "$work/bare"
  rc=0
  "$work/bare" >/dev/null 2>"$work/bare.err" || rc=$?
  ((rc == 127)) && grep -q "no image" "$work/bare.err" || fail "image-less runtime: status $rc, $(cat "$work/bare.err")"
  ;;

fallback)
  # /dev/fuse replaced by /dev/null in a private mount namespace: mounting fails for root and
  # for fusermount3 alike, as in a container without FUSE.
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespaces here (needs root), so FUSE cannot be taken away"
    exit 77
  fi
  rc=0
  REPORT=$work/f.txt unshare --mount --propagation private \
    sh -c 'mount --bind /dev/null /dev/fuse && exec "$@"' sh "$img" exit:4 arg >/dev/null 2>"$work/f.err" || rc=$?
  ((rc == 4)) || fail "exit status $rc, expected 4 ($(cat "$work/f.err"))"
  expect "$work/f.txt" mounted no
  expect "$work/f.txt" data "$blob_sum"
  expect "$work/f.txt" arg2 arg
  grep -q "running from a temporary copy" "$work/f.err" || fail "no notice of the fallback: $(cat "$work/f.err")"
  [[ -z $(leftovers) ]] || fail "left behind: $(leftovers)"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
