/* Reference SOCKS 5 client for the SOCKS benchmark: connects through the proxy at
   127.0.0.1:PROXYPORT to 127.0.0.1:PORT without authentication, writes BYTES zero bytes in
   256 KiB writes, and closes. Exits 0 when every byte was written. */
#include "loopback.h"

static int ReadFull(int fd, unsigned char* buf, int len) {
  int got = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, (size_t)(len - got));
    if (n <= 0) return -1;
    got += (int)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PROXYPORT PORT BYTES\n", argv[0]);
    return 2;
  }
  long long total = atoll(argv[3]);
  int fd = ConnectLoopback(argv[1]);
  if (fd < 0) return 1;
  unsigned char greet[3] = {5, 1, 0}, reply[10];
  if (write(fd, greet, 3) != 3 || ReadFull(fd, reply, 2) != 0 || reply[0] != 5 || reply[1] != 0) {
    fprintf(stderr, "greeting refused\n");
    return 1;
  }
  unsigned short port = htons((unsigned short)atoi(argv[2]));
  unsigned char req[10] = {5, 1, 0, 1, 127, 0, 0, 1, 0, 0};
  memcpy(req + 8, &port, 2);
  if (write(fd, req, 10) != 10 || ReadFull(fd, reply, 10) != 0 || reply[1] != 0) {
    fprintf(stderr, "connect request refused\n");
    return 1;
  }
  static char block[256 * 1024];
  long long sent = 0;
  while (sent < total) {
    size_t len = total - sent < (long long)sizeof block ? (size_t)(total - sent) : sizeof block;
    ssize_t n = write(fd, block, len);
    if (n <= 0) {
      perror("write");
      return 1;
    }
    sent += n;
  }
  close(fd);
  return 0;
}
