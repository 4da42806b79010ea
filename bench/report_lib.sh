# The figures' printing shared by the peer comparisons (sourced): a line
# `name value unit peer_value ratio`, and file sizes in KB and MB.
report() {  # NAME VALUE UNIT PEER
  awk -v n="$1" -v v="$2" -v u="$3" -v p="$4" \
    'BEGIN { printf "%s %.2f %s %.2f %.2f\n", n, v, u, p, p != 0 ? v / p : 0 }'
}
kb() { awk -v s="$(stat -c %s "$1")" 'BEGIN { print s / 1024 }'; }
mb() { awk -v s="$(stat -c %s "$1")" 'BEGIN { print s / 1e6 }'; }
