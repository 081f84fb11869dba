#!/usr/bin/env bash
# check-build-deps.sh BUILD_DIR...: after a full build, checks that every header the compiler
# read from outside the checkout comes from a package that scripts/install-deps.sh installs, or
# that one of those pulls in through hard dependencies (Depends, Pre-Depends). A header that
# only a recommended package brings is present on one machine and missing on a fresh one.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -gt 0 ] || { echo "usage: check-build-deps.sh BUILD_DIR..." >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 1. Headers from the compiler's dependency files, outside the checkout.
found=0
for dir in "$@"; do
  while IFS= read -r -d '' depfile; do
    found=1
    sed -e 's/\\$//' -e 's/^[^:]*: *//' "$depfile" | tr -s ' \t' '\n\n'
  done < <(find "$dir" -name '*.o.d' -print0)
done | grep '^/' | grep -v "^$top/" | sort -u >"$work/headers" || true
if [ ! -s "$work/headers" ]; then
  echo "check-build-deps: no compiler dependency files with outside headers under $* (build first)" >&2
  exit 1
fi

# 2. The package of each header: as named, else as the real path, else without a merged /usr.
# dpkg-query -S prints "package[, package...]: path" for each path it knows.
owners_of() { xargs -d '\n' dpkg-query -S 2>/dev/null | grep -v '^diversion' || true; }
: >"$work/owners"
cp "$work/headers" "$work/todo"
for form in named real unmerged; do
  [ -s "$work/todo" ] || break
  while IFS= read -r h; do
    case "$form" in
      named) c="$h" ;;
      real) c="$(realpath -e "$h" 2>/dev/null || echo "$h")" ;;
      unmerged) c="$(realpath -e "$h" 2>/dev/null || echo "$h")"; c="${c#/usr}" ;;
    esac
    printf '%s\t%s\n' "$c" "$h"
  done <"$work/todo" >"$work/asked"
  cut -f1 "$work/asked" | sort -u | owners_of >"$work/answers"
  awk -F'\t' -v answers="$work/answers" -v owners="$work/owners" -v todo="$work/todo.next" '
    BEGIN { while ((getline line < answers) > 0) { i = index(line, ": "); pkg[substr(line, i + 2)] = substr(line, 1, i - 1) } }
    { if ($1 in pkg) { split(pkg[$1], first, ", "); print first[1] "\t" $2 >> owners } else print $2 > todo }
  ' "$work/asked"
  mv -f "$work/todo.next" "$work/todo" 2>/dev/null || : >"$work/todo"
done
while IFS= read -r h; do printf '%s\t%s\n' "(no package)" "$h"; done <"$work/todo" >>"$work/owners"

# 3. What the install list pulls in through hard dependencies, among the installed packages.
dpkg-query -W -f='${Package}\t${Provides}\n' | awk -F'\t' '
  { n = split($2, p, ","); for (i = 1; i <= n; i++) { gsub(/^ +| +$|\(.*\)| /, "", p[i]); sub(/:.*/, "", p[i]); if (p[i] != "") print p[i] "\t" $1 } }
' >"$work/provides"
dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\n' >"$work/depends"
"$top/scripts/install-deps.sh" --list | awk -v provides="$work/provides" -v depends="$work/depends" '
  BEGIN {
    FS = "\t"
    while ((getline line < provides) > 0) { split(line, f, "\t"); prov[f[1]] = prov[f[1]] " " f[2] }
    while ((getline line < depends) > 0) { split(line, f, "\t"); installed[f[1]] = 1; deps[f[1]] = f[2] }
  }
  { queue[++tail] = $1 }
  END {
    for (head = 1; head <= tail; head++) {
      p = queue[head]
      if (p in seen) continue
      seen[p] = 1
      if (!(p in installed)) {  # a virtual package: whatever installed package provides it
        n = split(prov[p], q, " ")
        for (i = 1; i <= n; i++) queue[++tail] = q[i]
        continue
      }
      n = split(deps[p], groups, ",")
      for (i = 1; i <= n; i++) {
        m = split(groups[i], alts, "|")
        for (j = 1; j <= m; j++) {
          a = alts[j]; gsub(/\(.*\)|\[.*\]|<.*>/, "", a); gsub(/ /, "", a); sub(/:.*/, "", a)
          if (a != "") queue[++tail] = a
        }
      }
    }
    for (p in seen) print p
  }
' | sort -u >"$work/closure"

# 4. Headers whose package the list does not bring.
missing="$(awk -F'\t' -v closure="$work/closure" '
  BEGIN { while ((getline p < closure) > 0) ok[p] = 1 }
  { pkg = $1; sub(/:.*/, "", pkg); if (!(pkg in ok)) print $1 "\t" $2 }
' "$work/owners")"
if [ -n "$missing" ]; then
  echo "check-build-deps: these headers come from packages that scripts/install-deps.sh does not install (add the package to its list):" >&2
  printf '%s\n' "$missing" | sort | awk -F'\t' '{ printf "  %-28s %s\n", $1, $2 }' >&2
  exit 1
fi
echo "check-build-deps: $(wc -l <"$work/headers") outside headers, all from installed packages' hard dependencies"
