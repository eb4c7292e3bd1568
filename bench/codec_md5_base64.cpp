// MD5 of a 1 GiB file beside md5sum and openssl dgst -md5, and Base64 encoding and decoding of 256 MB
// beside coreutils base64 (unwrapped output), in one run; the best of three runs of each is reported.
// Like base64, the Base64 contenders stream: the file is read in pieces (192 KB to encode, 256 KB to
// decode), each piece goes through Base64Encode or Base64Decode and out to /dev/null. The whole file in
// one call is shown as well (it is bound by the page faults of the fresh 256 + 342 MB buffers).
// Usage: bench_codec_md5_base64 [folder for the scratch files]   (default $TMPDIR or /tmp)
#include "netclients/Mimeutil.h"
#include "netclients/Netmd5.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double BestOf3(const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    run();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void Shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Pseudo-random bytes (xorshift), written in 1 MiB blocks.
void WriteRandomFile(const std::string& path, long long bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string block(1 << 20, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (long long done = 0; done < bytes; done += static_cast<long long>(block.size())) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
}

std::string ReadFile(const std::string& path) {
  std::string data;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = read(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  data.resize(done);
  return data;
}

void WriteNull(const AnsiString& s) {
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::size_t done = 0;
  while (done < s.str().size()) {
    const ssize_t n = write(fd, s.data() + done, s.str().size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// Streams a file through a codec in pieces of the given size.
void Stream(const std::string& path, std::size_t piece, AnsiString (*codec)(const AnsiString&)) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string buf(piece, '\0');
  for (;;) {
    std::size_t got = 0;
    while (got < piece) {
      const ssize_t n = read(in, buf.data() + got, piece - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 0) break;
    buf.resize(got);
    AnsiString chunk(std::move(buf));
    const AnsiString result = codec(chunk);
    buf = std::move(chunk.str());
    buf.resize(piece);
    if (write(out, result.data(), result.str().size()) < 0) break;
    if (got < piece) break;
  }
  close(in);
  close(out);
}

AnsiString Encode(const AnsiString& s) { return Base64Encode(s); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
  std::string dir = base + "/codec-bench-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string big = dir + "/gib", mid = dir + "/256mb", enc = dir + "/256mb.b64";
  const long long kGiB = 1LL << 30, k256 = 256LL << 20;
  WriteRandomFile(big, kGiB);
  WriteRandomFile(mid, k256);
  Shell("cat '" + big + "' '" + mid + "' > /dev/null");  // into the page cache for every contender

  // MD5.
  std::string ours;
  const double tOurs = BestOf3([&] { ours = FileMD5(AnsiString(big)).str(); });
  const double tMd5sum = BestOf3([&] { Shell("md5sum '" + big + "' > /dev/null"); });
  const double tOpenssl = BestOf3([&] { Shell("openssl dgst -md5 '" + big + "' > /dev/null"); });
  const std::string ref = Output("md5sum '" + big + "'").substr(0, 32);
  if (Lower(ours) != ref) {
    std::fprintf(stderr, "MD5 differs: ours %s, md5sum %s\n", ours.c_str(), ref.c_str());
    return 1;
  }
  const double mb = 1.0 / (1 << 20);
  std::printf("md5 1 GiB: FileMD5 %.0f MB/s, md5sum %.0f MB/s, openssl dgst -md5 %.0f MB/s; FileMD5/md5sum = %.2fx "
              "(goal >= 0.90x)\n",
              kGiB * mb / tOurs, kGiB * mb / tMd5sum, kGiB * mb / tOpenssl, tMd5sum / tOurs);

  // Base64: each side reads its input file and writes its output to /dev/null.
  Shell("base64 -w0 '" + mid + "' > '" + enc + "'");
  const double tEncOurs = BestOf3([&] { Stream(mid, 3 << 16, Encode); });
  const double tEncWhole = BestOf3([&] { WriteNull(Base64Encode(AnsiString(ReadFile(mid)))); });
  const double tEncRef = BestOf3([&] { Shell("base64 -w0 '" + mid + "' > /dev/null"); });
  const double tDecOurs = BestOf3([&] { Stream(enc, 4 << 16, Base64Decode); });
  const double tDecWhole = BestOf3([&] { WriteNull(Base64Decode(AnsiString(ReadFile(enc)))); });
  const double tDecRef = BestOf3([&] { Shell("base64 -d '" + enc + "' > /dev/null"); });
  if (Base64Encode(AnsiString(ReadFile(mid))).str() != ReadFile(enc) ||
      Base64Decode(AnsiString(ReadFile(enc))).str() != ReadFile(mid)) {
    std::fprintf(stderr, "Base64 differs from coreutils base64\n");
    return 1;
  }
  std::printf("base64 encode 256 MB: ours %.0f MB/s (whole file in one call %.0f MB/s), base64 -w0 %.0f MB/s; "
              "ours/base64 = %.2fx (goal >= 0.90x)\n",
              k256 * mb / tEncOurs, k256 * mb / tEncWhole, k256 * mb / tEncRef, tEncRef / tEncOurs);
  std::printf("base64 decode 256 MB: ours %.0f MB/s (whole file in one call %.0f MB/s), base64 -d %.0f MB/s; "
              "ours/base64 = %.2fx (goal >= 0.90x)\n",
              k256 * mb / tDecOurs, k256 * mb / tDecWhole, k256 * mb / tDecRef, tDecRef / tDecOurs);
  Shell("rm -rf '" + dir + "'");
  return 0;
}
