#!/usr/bin/env python3
"""The DNS filter bench's block list and questions, made from a seed so a run
can be repeated: 1,000,000 unique listed names (random labels of 4 to 9
characters of [a-z0-9-] joined to one of about 2,000 second-level words, one
or two more labels in front of a fifth of them, under common top-level
domains; none under a shared suffix or a local label, which the filter leaves
out; short enough that the list stays under the 32 MiB a list may be, so
only one in a hundred names carries its category and source), written as the
filter's stored list.json, as dnsmasq's and unbound's
configuration, and two question files: listed names only (a tenth asked as
"www." and the name, so parents are matched) and a mix of half listed names
and half names that are not listed, each of those asked once, so no resolver
can answer it from a cache.

Usage: dns_lists.py SEED OUT_FOLDER [WORKERS] [SPACED_LIST]
WORKERS sizes unbound's threads; SPACED_LIST, when given, also writes the list
as the server sends it (its answer's envelope, with ordinary JSON spacing) to
that path.
"""
import json
import os
import random
import sys

NAMES = 1_000_000
QUESTIONS = 400_000
TLDS = ["com", "net", "org", "info", "biz", "xyz", "online", "site", "top", "shop", "club", "store", "live",
        "click", "link", "io", "co", "me", "us", "cc"]
SHARED = {"co.in", "net.in", "org.in", "firm.in", "gen.in", "ind.in", "ac.in", "edu.in", "res.in", "gov.in",
          "nic.in", "mil.in", "bank.in", "fin.in", "co.uk", "org.uk", "com.au", "co.za", "com.br", "com.sg",
          "github.io", "web.app", "firebaseapp.com", "vercel.app", "netlify.app", "pages.dev", "workers.dev",
          "blogspot.com", "wordpress.com", "000webhostapp.com", "herokuapp.com", "glitch.me", "repl.co",
          "weebly.com", "wixsite.com", "sites.google.com"}
LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789"


def label(rng, low=5, high=14):
    n = rng.randint(low, high)
    middle = "".join(rng.choice(LETTERS + "-") for _ in range(n - 2))
    return rng.choice(LETTERS) + middle + rng.choice(LETTERS)


def under_shared(name):
    parts = name.split(".")
    return any(".".join(parts[i:]) in SHARED for i in range(len(parts) - 1))


def make(seed):
    rng = random.Random(seed)
    words = sorted({label(rng, 3, 7).replace("-", "") for _ in range(2_100)})[:2_000]
    # Two names of the swap's: one in every list, one in this list only.
    names = ["both-lists.bench-swap.com", f"only-{seed}.bench-swap.com"]
    seen = set(names)
    while len(names) < NAMES:
        name = f"{label(rng, 4, 9)}{rng.choice(words)}.{rng.choice(TLDS)}"
        if rng.random() < 0.2:
            for _ in range(rng.randint(1, 2)):
                name = f"{label(rng, 3, 6)}.{name}"
        if name in seen or under_shared(name):
            continue
        seen.add(name)
        names.append(name)
    return rng, names


def write(out, seed, rng, names, workers, spaced, listed, forwarded):
    """Writes a list of names and its question files: the stored list.json,
    dnsmasq's and unbound's configuration, blocked.txt (`listed(rng, names)`
    each time), mixed.txt (by turns a listed name and `forwarded(rng, i)`, a
    name asked once) and probe.txt; the list as the server sends it to
    `spaced` when given. Shared by the bench's generators."""
    categories = ["phishing", "malware", "scam"]
    sources = ["list", "partner"]
    domains = [{"domain": n, "category": rng.choice(categories), "source": rng.choice(sources)}
               if rng.random() < 0.01 else {"domain": n} for n in names]
    with open(os.path.join(out, "list.json"), "w") as f:
        json.dump({"version": f"bench-{seed}", "domains": domains, "allowed": []}, f, separators=(",", ":"))
    if spaced:
        with open(spaced, "w") as f:
            json.dump({"data": {"version": f"bench-{seed}", "domains": domains, "allowed": []}}, f, indent=2)
    with open(os.path.join(out, "dnsmasq.conf"), "w") as f:
        f.write("no-resolv\nserver=127.0.0.1#5399\nport=5301\nlisten-address=127.0.0.1\nbind-interfaces\n"
                "cache-size=0\n")
        for n in names:
            f.write(f"address=/{n}/0.0.0.0\n")
    # unbound's listening sockets get the receive queue the filter's ask for
    # (so-rcvbuf), so a burst is held alike by both.
    slabs = 1
    while slabs < workers:
        slabs *= 2
    with open(os.path.join(out, "unbound.conf"), "w") as f:
        f.write("server:\n  interface: 127.0.0.1@5302\n  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n"
                "  use-syslog: no\n  do-not-query-localhost: no\n  module-config: \"iterator\"\n"
                f"  num-threads: {workers}\n  so-reuseport: yes\n  so-rcvbuf: 2m\n  msg-cache-slabs: {slabs}\n"
                f"  rrset-cache-slabs: {slabs}\n  infra-cache-slabs: {slabs}\n  key-cache-slabs: {slabs}\n"
                "  cache-max-ttl: 0\n  cache-max-negative-ttl: 0\n  qname-minimisation: no\n"
                "  outgoing-range: 8192\n  num-queries-per-thread: 4096\n")
        for n in names:
            f.write(f"  local-zone: \"{n}\" redirect\n  local-data: \"{n} 60 IN A 0.0.0.0\"\n")
        f.write("forward-zone:\n  name: \".\"\n  forward-addr: 127.0.0.1@5399\n")
    with open(os.path.join(out, "blocked.txt"), "w") as f:
        for _ in range(QUESTIONS):
            f.write(f"{listed(rng, names)} A\n")
    with open(os.path.join(out, "mixed.txt"), "w") as f:
        for i in range(QUESTIONS):
            f.write(f"{listed(rng, names) if i % 2 else forwarded(rng, i)} A\n")
    # A name listed for the load check.
    with open(os.path.join(out, "probe.txt"), "w") as f:
        f.write(names[-1] + "\n")


def main():
    seed = int(sys.argv[1])
    out = sys.argv[2]
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
    spaced = sys.argv[4] if len(sys.argv) > 4 else None
    rng, names = make(seed)

    def listed(rng, names):
        name = rng.choice(names)
        return f"www.{name}" if rng.random() < 0.1 else name

    write(out, seed, rng, names, workers, spaced, listed,
          lambda rng, i: f"q{i}-{label(rng, 4, 8)}.forwarded-names.net")


if __name__ == "__main__":
    main()
