#!/bin/sh
# The cost of --tempo auto: the best of three runs of each conversion of a
# 10-minute wave (the beat set's pieces joined), with and without it, both
# analyses, both input forms and the 16-bit one as FLAC (whose decoding
# costs most). Usage: bench/eval/tempo_speed.sh [CONVERTER]
set -eu
converter=${1:-build/cli/sorvanel-convert}
dir=build-eval/tempo-speed
mkdir -p "$dir"
if [ ! -f "$dir/long.u8.wav" ]; then
    sox $(ls build-eval/beats/*.u8.wav) "$dir/joined.u8.wav"
    sox "$dir/joined.u8.wav" "$dir/long.u8.wav" repeat 5 trim 0 600
    sox $(ls build-eval/beats/*.s16.wav) "$dir/joined.s16.wav"
    sox "$dir/joined.s16.wav" "$dir/long.s16.wav" repeat 5 trim 0 600
fi
[ -f "$dir/long.flac" ] || sox "$dir/long.s16.wav" "$dir/long.flac"
best() {
    b=
    for i in 1 2 3; do
        s=$(date +%s.%N)
        "$converter" --quiet "$@" /tmp/tempo-speed.$$.mid >/dev/null 2>&1 || true
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    rm -f /tmp/tempo-speed.$$.mid
    printf '%.3f' "$b"
}
for form in u8 s16 flac; do
    wave="$dir/long.$form.wav"
    [ "$form" = flac ] && wave="$dir/long.flac"
    found=$("$converter" --quiet --tempo auto --report json "$wave" /tmp/tempo-speed.$$.mid 2>/dev/null |
            sed -n 's/.*"bpm":\([0-9.]*\).*/\1/p' | cut -d. -f1)
    for analysis in spectrum neural; do
        plain=$(best --analysis "$analysis" --tempo "$found" "$wave")
        default=$(best --analysis "$analysis" "$wave")
        auto=$(best --analysis "$analysis" --tempo auto "$wave")
        echo "$form $analysis: --tempo auto $auto s, --tempo $found (the tempo found) $plain s, default $default s"
    done
done
