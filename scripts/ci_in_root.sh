#!/usr/bin/env bash
# Runs CI as a user of a fresh Debian 12 would, in a bare root made with
#   debootstrap --variant=minbase bookworm ROOT MIRROR
# so that a missing install step cannot hide behind what this machine has.
# MIRROR is this machine's own Debian mirror, read from its apt sources when
# the script runs (/etc/apt/sources.list, /etc/apt/sources.list.d/*); the
# root's package lists are emptied, as a container image has them. A clean
# clone of this repository's HEAD goes into the root, and there, as root:
#   readme    the README's first command (the first ```sh block that starts
#             with apt-get update), whose report must be the README's example
#             session;
#   test      the README's test command (bash scripts/test.sh);
#   package   bash scripts/package.sh, then scripts/check_packages.sh;
#   cross     bash scripts/test_cross.sh arm64 s390x;
#   fuzz      bash scripts/fuzz.sh 60.
# /proc, /dev and /sys are mounted into the root, in a mount namespace of the
# script's own, and unmounted on every exit; then the root is removed.
#
# Usage: scripts/ci_in_root.sh [STEP...]   (default: every step, in that order)
# RCDROP_CI_KEEP_ROOT=1 keeps the root (its path is printed).
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
all_steps=(readme test package cross fuzz)
[ $# -gt 0 ] || set -- "${all_steps[@]}"
for step in "$@"; do
  case " ${all_steps[*]} " in
    *" $step "*) ;;
    *) echo "ci_in_root.sh: no step $step" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" != 0 ]; then
  echo "ci_in_root.sh: run it as root (debootstrap, chroot, mount)" >&2
  exit 2
fi

# The mounts live in a namespace of their own: should this script be killed
# outright, they go with it instead of staying on the machine.
if [ -z "${RCDROP_CI_NAMESPACE:-}" ]; then
  RCDROP_CI_NAMESPACE=1 exec unshare --mount --propagation private \
    bash "$repo/scripts/ci_in_root.sh" "$@"
fi

bash scripts/deps.sh root
started=$(date +%s)

# The Debian sources of this machine: one-line entries and deb822 stanzas of
# type deb whose suite is bookworm or one of its companions (-updates,
# -security), as "URI SUITE COMPONENTS..." lines.
debian_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 ~ /^bookworm(-[a-z]+)?$/ {
      out = $2 " " $3; for (i = 4; i <= NF; i++) out = out " " $i; print out }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush(  n, u, s, i, j) {
           if (types ~ /(^| )deb( |$)/ && enabled != "no") {
             n = split(uris, u, " "); split(suites, s, " ")
             for (i = 1; i <= n; i++) for (j in s)
               if (s[j] ~ /^bookworm(-[a-z]+)?$/) print u[i] " " s[j] " " comps
           }
           types = uris = suites = comps = enabled = ""
         }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
           if (key == "types") types = $0; else if (key == "uris") uris = $0
           else if (key == "suites") suites = $0; else if (key == "components") comps = $0
           else if (key == "enabled") enabled = tolower($0) }
         END { flush() }' "$f"
  done
}
sources=$(debian_sources)
mirror=$(echo "$sources" | awk '$2 == "bookworm" { print $1; exit }')
if [ -z "$mirror" ]; then
  echo "ci_in_root.sh: no Debian 12 (bookworm) source in this machine's apt sources" >&2
  exit 1
fi

root=$(mktemp -d "${TMPDIR:-/var/tmp}/rcdrop-ci-root.XXXXXX")
# The root's / as a system has it: every user may go through it.
chmod 755 "$root"
mounted=()
# Ends what still runs in the root (a Wine server, say), unmounts, removes.
cleanup() {
  local status=$? pid m
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null || true
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
  done
  if grep -q " $root/" /proc/self/mountinfo; then
    echo "ci_in_root.sh: $root still has mounts; left in place" >&2
  elif [ "${RCDROP_CI_KEEP_ROOT:-}" = 1 ]; then
    echo "ci_in_root.sh: the root is kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step_started=$(date +%s)
echo "== debootstrap --variant=minbase bookworm (mirror from this machine's apt sources)"
# A package the mirror fails to hand over once (seen with three roots made at
# once) is fetched again: up to three tries, each into an emptied root.
for try in 1 2 3; do
  if debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1; then
    break
  fi
  tail -5 "$root.debootstrap.log"
  if [ "$try" = 3 ]; then
    rm -f "$root.debootstrap.log"
    exit 1
  fi
  echo "debootstrap failed (try $try of 3); again"
  find "$root" -xdev -mindepth 1 -delete 2>/dev/null || true
  sleep 5
done
rm -f "$root.debootstrap.log"
# The root's sources: this machine's Debian ones, with Debian's keyring.
echo "$sources" | awk '{ printf "deb %s %s", $1, $2; for (i = 3; i <= NF; i++) printf " %s", $i
                         print "" }' >"$root/etc/apt/sources.list"
# Package lists emptied, as a container image has them.
rm -rf "$root/var/lib/apt/lists"
mkdir -p "$root/var/lib/apt/lists/partial"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# Every installed Debian system and container has an /etc/hosts that names
# localhost; debootstrap writes none, and without it programs that reach a
# local service by that name (ChromeDriver, Selenium) cannot find it.
[ -e "$root/etc/hosts" ] ||
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
echo "root made in $(( $(date +%s) - step_started )) s: $root"

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --rbind /dev "$root/dev" && mounted+=("$root/dev")
mount --make-rslave "$root/dev"
mount --rbind /sys "$root/sys" && mounted+=("$root/sys")
mount --make-rslave "$root/sys"

# A clean clone of the commit this script runs from.
head=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] \
  || echo "note: uncommitted changes are not in the root; it tests commit $head"
git clone -q --no-hardlinks "$repo" "$root/root/rcdrop"
git -C "$root/root/rcdrop" checkout -q --detach "$head"

# in_root SCRIPT: runs SCRIPT with bash in the clone, as root, in an
# environment of its own (a login's, no more).
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    TERM=dumb CI="${CI:-}" /bin/bash -c "cd /root/rcdrop && $1" </dev/null
}

# readme_block FILTER: the first ```sh block of README.md for which FILTER
# (an awk condition on its text, in b) holds.
readme_block() {
  awk -v want="$1" '
    /^```sh$/ { on = 1; b = ""; next }
    on && /^```/ { on = 0
      if ((want == "update" && b ~ /^apt-get update /) ||
          (want == "test" && b == "bash scripts/test.sh\n")) {
        printf "%s", b; exit } next }
    on { b = b $0 "\n" }' "$root/root/rcdrop/README.md"
}

status=0
for step in "$@"; do
  step_started=$(date +%s)
  case $step in
    readme)
      cmd=$(readme_block update)
      if [ -z "$cmd" ]; then
        echo "README.md has no first command (a sh block starting apt-get update)"
        exit 1
      fi
      echo "== the README's first command:"
      echo "$cmd"
      # The README's example session: what the command must print.
      awk '/^\$ rcdrop \.\.\/samples\/sample\.xls$/ {on = 1; next} on && /^```/ {exit} on' \
        "$root/root/rcdrop/README.md" >"$root/root/expected-report"
      in_root "$cmd" >"$root/root/first-report" 2>"$root/root/first-errors" || {
        tail -30 "$root/root/first-errors"; echo "the README's first command failed"; exit 1; }
      # What the installs and the build print comes first; the report is the end.
      tail -n "$(wc -l <"$root/root/expected-report")" "$root/root/first-report" \
        >"$root/root/report"
      diff -u "$root/root/expected-report" "$root/root/report" \
        || { echo "the README's first command printed another report"; exit 1; }
      echo "its report is the README's example session"
      ;;
    test)
      cmd=$(readme_block test)
      [ -n "$cmd" ] || { echo "README.md has no test command (bash scripts/test.sh)"; exit 1; }
      echo "== the README's test command: $cmd"
      in_root "$cmd" || status=1
      ;;
    package)
      echo "== the release packages"
      in_root "bash scripts/package.sh dist && bash scripts/check_packages.sh dist" || status=1
      ;;
    cross)
      echo "== cross builds"
      in_root "bash scripts/test_cross.sh arm64 s390x" || status=1
      ;;
    fuzz)
      echo "== fuzzing"
      in_root "bash scripts/fuzz.sh 60" || status=1
      ;;
  esac
  failed=$([ $status = 0 ] || echo ", FAILED so far")
  echo "== step $step: $(( $(date +%s) - step_started )) s$failed"
done
echo "== ci_in_root.sh: $(( $(date +%s) - started )) s in all"
exit $status
