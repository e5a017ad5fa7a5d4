#!/usr/bin/env python3
"""The connections of the firewall's end-to-end steps, each run inside a network
namespace of the run's own.
Usage: firewall_net.py listen PORT...
         answers (and closes) every TCP connection to each port on every IPv6
         and IPv4 address, for 15 minutes;
       firewall_net.py probe INTERFACE ADDRESS PORT...
         tries each port of the link-local ADDRESS through INTERFACE and prints
         one line: PORT=open, PORT=dropped (no answer within 2 s) or
         PORT=refused:ERRNO for each, in order."""
import socket
import sys
import threading


def serve(port):
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("::", port))
    s.listen(16)
    while True:
        c, _ = s.accept()
        c.close()


def listen(ports):
    for port in ports:
        threading.Thread(target=serve, args=(port,), daemon=True).start()
    threading.Event().wait(900)


def probe(interface, address, ports):
    out = []
    for port in ports:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.settimeout(2)
        try:
            s.connect((address, port, 0, socket.if_nametoindex(interface)))
            out.append("%d=open" % port)
        except socket.timeout:
            out.append("%d=dropped" % port)
        except OSError as e:
            out.append("%d=refused:%s" % (port, e.errno))
        finally:
            s.close()
    print(" ".join(out))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "listen":
        listen([int(p) for p in sys.argv[2:]])
    elif len(sys.argv) >= 5 and sys.argv[1] == "probe":
        probe(sys.argv[2], sys.argv[3], [int(p) for p in sys.argv[4:]])
    else:
        sys.exit(__doc__)
