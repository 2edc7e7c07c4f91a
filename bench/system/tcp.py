# 100 MB over a loopback TCP connection between two processes: the child
# sends 64 KB blocks, the parent receives and counts them.
import os, socket

total = 100 * 1024 * 1024
block = b"x" * 65536
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(1)
port = server.getsockname()[1]
pid = os.fork()
if pid == 0:
    server.close()
    c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    c.connect(("127.0.0.1", port))
    left = total
    while left > 0:
        sent = c.send(block if left >= 65536 else block[:left])
        left -= sent
    c.close()
    os._exit(0)
conn, _ = server.accept()
got = 0
while True:
    buf = conn.recv(65536)
    if not buf:
        break
    got += len(buf)
os.waitpid(pid, 0)
print("received %d bytes" % got)
