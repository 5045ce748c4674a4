# Counting checks for the shell test scripts: `check DESCRIPTION COMMAND...` passes when the
# command succeeds; $passed and $failed hold the counts.
passed=0
failed=0
check() {
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
