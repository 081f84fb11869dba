# Sourced by build.sh and run-tests.sh: the parallel jobs in $jobs, from JOBS (default: nproc);
# a JOBS that is not a whole number above 0 is refused with status 2 before anything runs.
jobs="${JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): JOBS must be a whole number of jobs above 0, not '$jobs'" >&2
  exit 2
fi
