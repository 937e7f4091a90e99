#!/usr/bin/env bash
# Runs one tarvex-qv end-to-end case: run_qv_case.sh <tarvex-qv binary> <case folder> <scratch folder>
#
# As run_case.sh, with the arguments in <case>/qvargs; the "Time:" line of the
# summary (a clock reading) is left out of the standard output compared.
set -u
bin=$1 case=$2 work=$3
top=$(cd "$case/../../.." && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
[ -d "$case/input" ] && cp -r "$case/input/." "$work/"
args=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line//@EXAMPLES@/$top/examples}
  args+=("${line//@DATA@/$top/tests/golden/data}")
done < "$case/qvargs"
(cd "$work" && "$bin" "${args[@]}" > "$work/.stdout.raw")
status=$?
grep -v '^Time: ' "$work/.stdout.raw" > "$work/.stdout"
want=0
[ -f "$case/expected/status" ] && want=$(cat "$case/expected/status")
fail=0
if [ "$status" != "$want" ]; then
  echo "exit status $status, expected $want"; fail=1
fi
if ! cmp -s "$work/.stdout" "$case/expected/stdout"; then
  echo "standard output differs:"; diff "$case/expected/stdout" "$work/.stdout" | head -20 | cat -A; fail=1
fi
for f in "$case/expected"/*; do
  name=$(basename "$f")
  [ "$name" = stdout ] || [ "$name" = status ] && continue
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
exit $fail
