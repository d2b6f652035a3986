#!/usr/bin/env bash
# ctest's browser_reports: run.sh BUILD_DIR SPOIL_BLOCK SOURCE_DIR. Installs
# the pinned puppeteer-core with npm ci unless node_modules already holds
# that version (so a machine without the registry runs it too), writes the
# reports (fixtures.sh), then opens them in chromium (report.test.mjs).
# Exit 77 only when chromium cannot start.
set -euo pipefail
build=$1 spoil=$2 source=$3
here="$source/tests/browser"
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "browser tests: $tool is not installed (scripts/install-deps installs it)" >&2; exit 1; }
done

pinned=$(node -p "require('$here/package.json').dependencies['puppeteer-core']")
installed=$(node -p "try { require('$here/node_modules/puppeteer-core/package.json').version } catch { '' }")
if [ "$installed" != "$pinned" ]; then
  echo "browser tests: npm ci (puppeteer-core $pinned)"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

node "$here/probe.mjs" || exit $?

work=$(mktemp -d "${TMPDIR:-/tmp}/fwsim-browser.XXXXXX")
trap 'rm -rf "$work"' EXIT
bash "$here/fixtures.sh" "$build/bin/fwsim" "$spoil" "$source/examples" "$work"
FWSIM_REPORTS="$work" node --test --test-reporter=spec "$here/report.test.mjs"
