"""Writes a line for each UDP datagram the system could not deliver in this
network namespace (each ICMP "port unreachable" it sends itself), with the
sender's port, the port it was for, the DNS message's ID and name, and
whether a socket held that port at that moment: a datagram for a port a
socket holds is one the system failed to find the socket for.

Usage: python3 bench/dns_unreachable.py LOG  (as root, in the namespace)
"""
import socket
import struct
import sys


def held(port):
    # The namespace's own UDP sockets, their local port in hex.
    wanted = f":{port:04X}"
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    if line.split()[1].endswith(wanted):
                        return True
        except OSError:
            pass
    return False


def main():
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    with open(sys.argv[1], "a", buffering=1) as log:
        while True:
            packet = raw.recv(65535)
            icmp = packet[(packet[0] & 15) * 4:]
            if len(icmp) < 8 or icmp[0] != 3 or icmp[1] != 3:
                continue
            inner = icmp[8:]
            if len(inner) < 20 or inner[9] != socket.IPPROTO_UDP:
                continue
            start = (inner[0] & 15) * 4
            if len(inner) < start + 8:
                continue
            source, target = struct.unpack("!HH", inner[start:start + 4])
            message = inner[start + 8:]
            ident = struct.unpack("!H", message[:2])[0] if len(message) >= 2 else -1
            labels, at = [], 12
            while at < len(message) and message[at] != 0 and len(labels) < 16:
                labels.append(message[at + 1:at + 1 + message[at]].decode("ascii", "replace"))
                at += message[at] + 1
            state = "held" if held(target) else "free"
            log.write(f"{source} {target} {state} id {ident} {'.'.join(labels)}\n")


if __name__ == "__main__":
    main()
