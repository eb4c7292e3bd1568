/* Reference line reader for the line-mode benchmark: reads lines with getline through a 256 KiB
   stdio buffer, from a TCP connection to 127.0.0.1:PORT, or from standard input with "-".
   Prints the number of lines, their bytes, and the sum of their first bytes (the same check the
   benchmark makes on its own side). */
#define _GNU_SOURCE
#include "loopback.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT|-\n", argv[0]);
    return 2;
  }
  int fd = 0;
  if (strcmp(argv[1], "-") != 0) {
    fd = ConnectLoopback(argv[1]);
    if (fd < 0) return 1;
  }
  FILE* in = fdopen(fd, "r");
  if (!in) return 1;
  setvbuf(in, NULL, _IOFBF, 256 * 1024);
  char* line = NULL;
  size_t cap = 0;
  ssize_t n;
  long long lines = 0, bytes = 0, firsts = 0;
  while ((n = getline(&line, &cap, in)) > 0) {
    ++lines;
    bytes += n;
    firsts += (unsigned char)line[0];
  }
  printf("%lld %lld %lld\n", lines, bytes, firsts);
  free(line);
  fclose(in);
  return 0;
}
