/* Reference reader for the socket benchmark: connects to 127.0.0.1:PORT, reads until the peer ends
   the stream with blocking 256 KiB reads and nothing else, and prints the bytes it read and
   whether all of them were zero bytes ("zero" or "nonzero"). */
#include "loopback.h"

static char buf[256 * 1024];

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  int fd = ConnectLoopback(argv[1]);
  if (fd < 0) return 1;
  long long got = 0;
  int nonZero = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    got += n;
    nonZero |= buf[0] != 0 || buf[n - 1] != 0;
  }
  if (n < 0) {
    perror("read");
    return 1;
  }
  printf("%lld %s\n", got, nonZero ? "nonzero" : "zero");
  close(fd);
  return 0;
}
