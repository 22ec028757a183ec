#!/usr/bin/env bash
# The loss series' figures from its results file (one line per session):
#   tests/reliability/figures.sh build/tests/reliability/loss-results.txt
# The last line of each level and seed counts.
set -euo pipefail
awk '
    { key = $1 " " $2; line[key] = $0; level[key] = $1 }
    END {
        for (k in line) {
            split(line[k], f, " "); l = level[k]; n[l]++
            for (i in f) {
                if (f[i] ~ /^exit=/) { e = substr(f[i], 6) }
                if (f[i] ~ /^kept_ok=/) { ok = substr(f[i], 9) }
                if (f[i] ~ /^timeouts=/) { t[l] += substr(f[i], 10) }
                if (f[i] ~ /^invalid=/) { inv[l] += substr(f[i], 9) }
            }
            if (e == 0) good[l]++; else { bad[l]++; codes[l] = codes[l] " " e }
            if (e == 0 && ok != 1) wrong[l]++
        }
        printf "| level | sessions | exit 0 | clear failure (codes) | exit 0 with other parameters | reply time-outs | invalid frames |\n"
        printf "|---|---|---|---|---|---|---|\n"
        for (l in n)
            printf "| %s | %d | %d | %d%s | %d | %d | %d |\n", l, n[l], good[l], bad[l],
                   bad[l] ? " (" substr(codes[l], 2) ")" : "", wrong[l], t[l], inv[l]
    }' "${1:-build/tests/reliability/loss-results.txt}"
