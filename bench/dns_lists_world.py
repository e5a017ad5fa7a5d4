#!/usr/bin/env python3
"""A second block list for the DNS filter bench, shaped as the lists met in
the world rather than as bench/dns_lists.py makes them: 1,000,000 unique names
from a seed, under a mix of top-level domains in about the shares they have
among listed sites (a third .com, then the cheap new domains, country codes
and the registries' second levels such as co.uk and com.br), with the kinds of
names such lists hold: dictionary words joined by hyphens ("secure-login-
update"), a brand and a lure ("paypal-verify-account"), machine-made labels
of 8 to 20 letters and digits, short labels with digits, internationalized
names (xn--), and sites under shared hosting suffixes (github.io,
blogspot.com, web.app) and under a dynamic-address provider; a fifth carry
one to four more labels in front ("login.", "mail.secure.", a copy of a
famous name). The names run from 5 to about 75 characters (a mean of about
18, so the list stays under the 32 MiB a list may be). Questions are asked
for the listed names (a seventh of them under another label, "www.", "m.",
"cdn.", so a parent is matched) and, in the mixed file, for names of the same
shapes that are not listed, each asked once (a number in each).

Written as bench/dns_lists.py writes its lists (the same files, read by
bench/dns_filter.sh with DNS_BENCH_LISTS=world).

Usage: dns_lists_world.py SEED OUT_FOLDER [WORKERS] [SPACED_LIST]
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dns_lists  # noqa: E402

# Top-level domains and registry second levels, with their weights.
TLDS = [("com", 330), ("net", 45), ("org", 40), ("xyz", 35), ("top", 35), ("info", 25), ("online", 20),
        ("site", 20), ("ru", 30), ("de", 18), ("co.uk", 14), ("com.br", 12), ("cn", 12), ("in", 10),
        ("fr", 8), ("it", 8), ("nl", 8), ("pl", 8), ("es", 6), ("jp", 6), ("co.jp", 4), ("com.au", 6),
        ("ca", 6), ("io", 8), ("co", 8), ("me", 6), ("us", 6), ("tk", 12), ("ml", 8), ("ga", 6), ("cf", 6),
        ("gq", 5), ("icu", 10), ("vip", 8), ("live", 8), ("shop", 10), ("store", 6), ("club", 8),
        ("buzz", 6), ("cyou", 5), ("sbs", 5), ("bond", 4), ("rest", 3), ("app", 6), ("dev", 4), ("ir", 5),
        ("ua", 5), ("kr", 4), ("vn", 5), ("id", 5), ("com.tr", 4), ("co.in", 4), ("com.mx", 3),
        ("cz", 3), ("ro", 3), ("gr", 3), ("pw", 4), ("ws", 3), ("cc", 5), ("su", 3), ("biz", 6)]
HOSTING = ["github.io", "blogspot.com", "web.app", "firebaseapp.com", "netlify.app", "vercel.app",
           "pages.dev", "workers.dev", "000webhostapp.com", "herokuapp.com", "weebly.com", "wixsite.com",
           "duckdns.org", "ddns.net", "azurewebsites.net", "appspot.com", "r2.dev", "glitch.me"]
WORDS = ("account secure login update verify service support online bank pay wallet mail cloud drive "
         "portal access auth signin confirm billing invoice refund delivery parcel track post office "
         "microsoft apple amazon paypal netflix google facebook instagram whatsapp steam binance "
         "coinbase metamask dhl fedex ups usps chase wells hsbc santander outlook office365 icloud "
         "free gift bonus prize win claim promo deal shop store best top new my your get go app web "
         "net info center help desk team group global online home live now today fast easy safe").split()
FRONT = ["www", "m", "login", "mail", "secure", "account", "app", "api", "cdn", "static", "auth",
         "my", "portal", "id", "verify", "update", "admin", "webmail", "cpanel", "ns1"]
LETTERS = "abcdefghijklmnopqrstuvwxyz"
ALNUM = LETTERS + "0123456789"


def pick_tld(rng, weights=[]):
    if not weights:
        weights.extend(w for _, w in TLDS)
    return rng.choices([t for t, _ in TLDS], weights)[0]


def word_label(rng):
    return "-".join(rng.choice(WORDS) for _ in range(rng.choice((1, 2, 2, 3))))


def machine_label(rng):
    return "".join(rng.choice(ALNUM) for _ in range(rng.randint(8, 20)))


def short_label(rng):
    letters = "".join(rng.choice(LETTERS) for _ in range(rng.randint(2, 6)))
    return letters + str(rng.randint(0, 999)) if rng.random() < 0.6 else letters


def idn_label(rng):
    return "xn--" + "".join(rng.choice(ALNUM) for _ in range(rng.randint(5, 12)))


def name_of(rng):
    kind = rng.random()
    if kind < 0.34:
        core = word_label(rng)
    elif kind < 0.56:
        core = machine_label(rng)
    elif kind < 0.86:
        core = short_label(rng)
    elif kind < 0.90:
        core = idn_label(rng)
    else:
        core = None
    if core is None:
        # A site under a shared host: the host's suffix stands as the domain.
        name = f"{rng.choice((word_label, short_label, machine_label))(rng)}.{rng.choice(HOSTING)}"
    else:
        name = f"{core}.{pick_tld(rng)}"
    if rng.random() < 0.22:
        for _ in range(rng.choice((1, 1, 1, 1, 2, 2, 3, 4))):
            front = rng.choice(FRONT) if rng.random() < 0.7 else short_label(rng)
            name = f"{front}.{name}"
    return name


def make(seed):
    rng = random.Random(seed ^ 0x5EED5)
    names = ["both-lists.bench-swap.com", f"only-{seed}.bench-swap.com"]
    seen = set(names)
    while len(names) < dns_lists.NAMES:
        name = name_of(rng)
        if len(name) > 253 or name in seen:
            continue
        seen.add(name)
        names.append(name)
    return rng, names, seen


def main():
    seed = int(sys.argv[1])
    out = sys.argv[2]
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
    spaced = sys.argv[4] if len(sys.argv) > 4 else None
    rng, names, seen = make(seed)

    def listed(rng, names):
        name = rng.choice(names)
        return f"{rng.choice(('www', 'm', 'cdn', 'mail'))}.{name}" if rng.random() < 1 / 7 else name

    def forwarded(rng, i):
        # A name of the list's shapes that the list does not hold.
        while True:
            name = name_of(rng)
            if name not in seen:
                first, rest = name.split(".", 1)
                return f"q{i}.{name}" if rng.random() < 0.5 else f"{first}-{i}.{rest}"

    dns_lists.write(out, seed, rng, names, workers, spaced, listed, forwarded)


if __name__ == "__main__":
    main()
