#!/usr/bin/env bash
# Runs one end-to-end case: run_case.sh <binary> <case folder> <scratch folder> [qvargs]
#
# <case>/args      the command-line arguments of tarvex, one per line (no shell expansion);
#                  @EXAMPLES@ stands for the repository's examples/ folder and @DATA@
#                  for tests/golden/data/ (inputs shared by several cases)
# <case>/qvargs    instead, with the fourth argument qvargs: those of tarvex-qv, whose
#                  "Time:" summary line (a clock reading) is left out of the standard
#                  output compared
# <case>/input/    files copied into the scratch folder before the run (optional)
# <case>/setup     bash commands run in the scratch folder after the copy (optional:
#                  links, folders, files made from the shared inputs, which $DATA
#                  and $EXAMPLES name)
# <case>/expected/ stdout (standard output), status (exit status, default 0),
#                  stderr (optional, below) and every file the run must leave in
#                  the scratch folder that it did not hold before, or holds changed,
#                  compared byte for byte; <name>.md5 holds instead the md5sum of a
#                  larger file <name>
#
# Standard error: without expected/stderr it must be empty; with it, every line of
# that file is an extended regular expression that must match a line of standard
# error, and every line of standard error must match one of them.
#
# Inputs and earlier files: every regular file of the scratch folder and every
# argument that names an existing file must be unchanged after the run unless
# expected/ names it; a file the run leaves that expected/ does not name (a stray
# output, a temporary file) fails the case.
set -u
bin=$1 case=$2 work=$3 argsfile=${4:-args}
top=$(cd "$case/../../.." && pwd)
out=$work.run
rm -rf "$work" "$out" && mkdir -p "$work" "$out" || exit 1
[ -d "$case/input" ] && cp -r "$case/input/." "$work/"
if [ -f "$case/setup" ]; then
  (cd "$work" && DATA=$top/tests/golden/data EXAMPLES=$top/examples bash "$case/setup") ||
    { echo "setup failed"; exit 1; }
fi
args=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line//@EXAMPLES@/$top/examples}
  args+=("${line//@DATA@/$top/tests/golden/data}")
done < "$case/$argsfile"

expected_name() {  # true when expected/ holds the file (or its .md5)
  [ -e "$case/expected/$1" ] || [ -e "$case/expected/$1.md5" ]
}
# Checksums of what the run must not change: the scratch folder's files and the
# files the arguments name outside it.
(cd "$work" && find . -type f -printf '%P\n' | sort) > "$out/before.list"
: > "$out/before.md5"
while IFS= read -r f; do
  (cd "$work" && md5sum "$f") >> "$out/before.md5"
done < "$out/before.list"
: > "$out/args.md5"
for a in "${args[@]}"; do
  case $a in /*) [ -f "$a" ] && md5sum "$a" >> "$out/args.md5" ;; esac
done

(cd "$work" && "$bin" "${args[@]}" > "$out/stdout.raw" 2> "$out/stderr")
status=$?
if [ "$argsfile" = qvargs ]; then
  grep -v '^Time: ' "$out/stdout.raw" > "$out/stdout"
else
  mv "$out/stdout.raw" "$out/stdout"
fi
want=0
[ -f "$case/expected/status" ] && want=$(cat "$case/expected/status")
fail=0
if [ "$status" != "$want" ]; then
  echo "exit status $status, expected $want"; fail=1
fi
if ! cmp -s "$out/stdout" "$case/expected/stdout"; then
  echo "standard output differs:"; diff "$case/expected/stdout" "$out/stdout" | head -20 | cat -A; fail=1
fi
if [ -f "$case/expected/stderr" ]; then
  while IFS= read -r pattern || [ -n "$pattern" ]; do
    if ! grep -Eq -- "$pattern" "$out/stderr"; then
      echo "no line of standard error matches: $pattern"; fail=1
    fi
  done < "$case/expected/stderr"
  while IFS= read -r line || [ -n "$line" ]; do
    if ! printf '%s\n' "$line" | grep -Eqf "$case/expected/stderr"; then
      echo "unexpected standard error line: $line"; fail=1
    fi
  done < "$out/stderr"
elif [ -s "$out/stderr" ]; then
  echo "unexpected standard error:"; head -5 "$out/stderr"; fail=1
fi
for f in "$case/expected"/*; do
  name=$(basename "$f")
  [ "$name" = stdout ] || [ "$name" = status ] || [ "$name" = stderr ] && continue
  if [ "${name%.md5}" != "$name" ]; then
    got=$(md5sum < "$work/${name%.md5}" 2>/dev/null | cut -d' ' -f1)
    if [ "$got" != "$(cat "$f")" ]; then
      echo "output file ${name%.md5} differs (md5) or is missing"; fail=1
    fi
    continue
  fi
  if ! cmp -s "$f" "$work/$name"; then
    echo "output file $name differs or is missing"; fail=1
  fi
done
while IFS= read -r line; do
  name=${line#*  }
  expected_name "$name" && continue
  if ! (cd "$work" && echo "$line" | md5sum -c --status 2>/dev/null); then
    echo "file $name was changed or removed"; fail=1
  fi
done < "$out/before.md5"
if [ -s "$out/args.md5" ] && ! md5sum -c --status "$out/args.md5"; then
  echo "an input named by the arguments was changed:"; md5sum -c --quiet "$out/args.md5" 2>&1 | head -5; fail=1
fi
while IFS= read -r name; do
  expected_name "$name" && continue
  grep -qxF -- "$name" "$out/before.list" && continue
  echo "unexpected file left by the run: $name"; fail=1
done < <(cd "$work" && find . -type f -printf '%P\n' | sort)
exit $fail
