# The site check's stand-ins on loopback, for the desktop run's site check
# parts: a secure site and the connectivity test page with the maker's server.
# Sourced by those parts (with the run's `fail`).

# Serves the certificate $2 with the key $3 on a free loopback port: sets
# sc_site_port and sc_site_pid. $1 is the folder for its log.
sitecheck_site_start() {
  sc_site_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
  openssl s_server -quiet -accept "127.0.0.1:$sc_site_port" -cert "$2" -key "$3" -www > "$1/s_server.log" 2>&1 &
  sc_site_pid=$!
  for _ in $(seq 1 50); do
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$sc_site_port" \
      2>/dev/null && return 0
    sleep 0.1
  done
  fail "the site check's secure site did not start"
}

# The connectivity test page and the maker's server in one small server: the
# page answers as the internet does, every other path 404 with a Date header
# (so the clock is compared). Sets sc_web (its base address) and sc_web_pid;
# $1 is the folder for its port and log.
sitecheck_web_start() {
  python3 - "$1/web.port" > "$1/web.log" 2>&1 <<'PY' &
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        body = b"Microsoft Connect Test" if self.path == "/connecttest.txt" else b"{}"
        self.send_response(200 if self.path == "/connecttest.txt" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
  sc_web_pid=$!
  for _ in $(seq 1 50); do [ -s "$1/web.port" ] && break; sleep 0.1; done
  [ -s "$1/web.port" ] || fail "the site check's web stand-in did not start"
  sc_web="http://127.0.0.1:$(cat "$1/web.port")"
}
