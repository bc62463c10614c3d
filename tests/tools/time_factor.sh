# The suite's one time factor (TAVIMO_TEST_TIME_FACTOR, default 4) for the shell scripts, as a
# whole number (rounded up): the counts of wait loops and the time-outs are multiplied by it.
#   . time_factor.sh; for _ in $(seq $((200 * TIME_FACTOR))); do ...; done
TIME_FACTOR=$(awk -v f="${TAVIMO_TEST_TIME_FACTOR:-}" \
  'BEGIN { if (f !~ /^[0-9]+(\.[0-9]+)?$/ || f < 1) f = 4; n = int(f); if (n < f) n++; print n }')
