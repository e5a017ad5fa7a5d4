# ---- The service answers every kind of request with every part wired in ----
# Its dispatcher looks, once at start, at what it would leave unanswered and
# logs it: a real start leaves no request kind and no hook out.
within 100 logged "$protection_log" "answers all" ||
  fail "the service did not tell that it answers every kind of request"
if grep -E "answers no .* requests|not wired in" "$protection_log" >&2; then
  fail "the service leaves requests or parts unserved"
fi
passed "the service answers every kind of request with every part wired in"
