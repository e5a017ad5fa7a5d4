#!/usr/bin/env python3
"""A network's DNS server for the end-to-end runs: every question gets one
A answer, 203.0.113.7.

dns_answerer.py ADDRESS PORT [FLAG]: with FLAG, it stays silent until that
file exists (a network whose server does not answer yet)."""
import os
import socket
import sys

address, port = sys.argv[1], int(sys.argv[2])
flag = sys.argv[3] if len(sys.argv) > 3 else None
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((address, port))
while True:
    q, peer = s.recvfrom(4096)
    if len(q) < 12 or (flag and not os.path.exists(flag)):
        continue
    end = 12
    while end < len(q) and q[end] != 0:
        end += q[end] + 1
    end += 5
    head = q[:2] + bytes([0x81, 0x80]) + q[4:6] + b"\x00\x01\x00\x00\x00\x00"
    s.sendto(head + q[12:end] + b"\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04" + bytes([203, 0, 113, 7]), peer)
