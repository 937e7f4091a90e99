#!/usr/bin/env bash
# Runs one end-to-end case: run_case.sh <tarvex binary> <case folder> <scratch folder>
#
# <case>/args      the command-line arguments, one per line (no shell expansion);
#                  @EXAMPLES@ stands for the repository's examples/ folder and @DATA@
#                  for tests/golden/data/ (inputs shared by several cases)
# <case>/input/    files copied into the scratch folder before the run (optional)
# <case>/expected/ stdout (standard output), status (exit status, default 0) and
#                  every output file the run must write, compared byte for byte
set -u
bin=$1 case=$2 work=$3
top=$(cd "$case/../../.." && pwd)
rm -rf "$work" && mkdir -p "$work" || exit 1
[ -d "$case/input" ] && cp -r "$case/input/." "$work/"
args=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line//@EXAMPLES@/$top/examples}
  args+=("${line//@DATA@/$top/tests/golden/data}")
done < "$case/args"
(cd "$work" && "$bin" "${args[@]}" > "$work/.stdout")
status=$?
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
  if ! cmp -s "$f" "$work/$name"; then
    echo "output file $name differs or is missing"; fail=1
  fi
done
exit $fail
