// The FTP client against real servers (pyftpdlib, vsftpd) started on free loopback ports with a temporary
// root, and against a scripted peer for what real servers will not do.
#include "netclients/FtpCli.h"

#include "FtpPeers.h"
#include "VsftpdPeer.h"
#include "Pump.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Client = FtpTestClient<TCustomFtpCli>;

// vsftpd with anonymous login into a temporary root.
struct Vsftpd {
  // Members are built in declaration order, so the temporary directory exists, then the root path
  // is formed and created, and only then does VsftpdPeer start on that root; moving a member above
  // another would start the server before its root exists.
  TempDir dir;
  std::string root = dir.file("root");
  bool made = mkdir(root.c_str(), 0755) == 0;
  VsftpdPeer peer{dir.path(), root};
  int port = peer.port;
};

// Returns true only when Run reports that the connect request ended and the request finished with
// error 0, so a refused login (530) and a request that never ends both give false.
bool Login(Client& c, const char* user = "tester", const char* pass = "secret") {
  c.ftp.UserName = user;
  c.ftp.PassWord = pass;
  return c.Run([&] { c.ftp.ConnectAsync(); }) && c.err == 0;
}

// One session runs the single commands in order, and each step relies on the one before it: MKD
// creates "new dir", CWD enters it, CDUP leaves it, and RMD removes it by the name still held in
// HostFileName.
TEST(FtpClient, SingleCommandsAgainstPyftpdlib) {
  TempDir root;
  root.write("a file.txt", "0123456789");
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  EXPECT_EQ(c.rq, ftpConnectAsync);
  // The log of shown lines masks the password, and the next check confirms it appears nowhere in
  // any shown line.
  EXPECT_TRUE(c.Shown("> PASS ****"));
  EXPECT_FALSE(c.Shown("secret"));
  ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
  EXPECT_EQ(c.err, 0);
  // ReplyPath is the directory taken from the PWD reply; a fresh session starts at the served
  // root, "/".
  EXPECT_EQ(c.ftp.ReplyPath(), "/");
  c.ftp.HostFileName = "new dir";
  ASSERT_TRUE(c.Run([&] { c.ftp.MkdAsync(); }));
  EXPECT_EQ(c.err, 0);
  c.ftp.HostDirName = "new dir";
  ASSERT_TRUE(c.Run([&] { c.ftp.CwdAsync(); }));
  EXPECT_EQ(c.err, 0);
  ASSERT_TRUE(c.Run([&] { c.ftp.CDupAsync(); }));
  EXPECT_EQ(c.err, 0);
  // RMD uses HostFileName, which still holds "new dir" from the MKD. The CDUP before it makes that
  // relative name resolve from the root.
  ASSERT_TRUE(c.Run([&] { c.ftp.RmdAsync(); }));
  EXPECT_EQ(c.err, 0);
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
  c.ftp.HostFileName = "a file.txt";
  ASSERT_TRUE(c.Run([&] { c.ftp.SizeAsync(); }));
  EXPECT_EQ(c.err, 0);
  // The 10 bytes "0123456789" were written into this file before the server started.
  EXPECT_EQ(c.ftp.RemoteSize(), 10);
  ASSERT_TRUE(c.Run([&] { c.ftp.MdtmAsync(); }));
  EXPECT_EQ(c.err, 0);
  // RemoteFileTime is a TDateTime, which counts days, so this bound rules out a zero or unparsed
  // time without fixing an exact value.
  EXPECT_GT(c.ftp.RemoteFileTime(), 40000);
  ASSERT_TRUE(c.Run([&] { c.ftp.MlstAsync(); }));
  EXPECT_EQ(c.err, 0);
  AnsiString name, type, perm;
  int64_t size = 0;
  TDateTime mod = 0;
  // The raw MLST line is streamed into the failure message, so a parse failure shows what the
  // server sent.
  EXPECT_TRUE(DecodeMlsResp(c.ftp.MlstReplyLine(), name, type, perm, size, mod)) << c.ftp.MlstReplyLine().str();
  EXPECT_EQ(size, 10);
  EXPECT_EQ(type, "file");
  ASSERT_TRUE(c.Run([&] { c.ftp.FeatAsync(); }));
  EXPECT_TRUE(c.ftp.ServerFeatures().Contains(ftpFeatMLST));
  EXPECT_TRUE(c.ftp.ServerFeatures().Contains(ftpFeatSize));
  ASSERT_TRUE(c.Run([&] { c.ftp.SystAsync(); }));
  EXPECT_EQ(c.err, 0);
  // QuoteAsync sends the text held as the local file name as a raw command, here NOOP.
  c.ftp.SetLocalFileName("NOOP");
  ASSERT_TRUE(c.Run([&] { c.ftp.QuoteAsync(); }));
  EXPECT_EQ(c.err, 0);
  c.ftp.HostFileName = "a file.txt";
  c.ftp.SetLocalFileName("renamed.txt");
  // A rename takes two requests in this order: RNFR names the old file from HostFileName, then
  // RNTO gives the new name from the local file name.
  ASSERT_TRUE(c.Run([&] { c.ftp.RenFromAsync(); }));
  ASSERT_TRUE(c.Run([&] { c.ftp.RenToAsync(); }));
  EXPECT_EQ(c.err, 0);
  EXPECT_EQ(root.read("renamed.txt"), "0123456789");
  c.ftp.HostFileName = "renamed.txt";
  ASSERT_TRUE(c.Run([&] { c.ftp.DeleAsync(); }));
  EXPECT_EQ(c.err, 0);
  EXPECT_FALSE(FileExists(root.file("renamed.txt").c_str()));
  // A missing file: the reply code is the request's error, the reply line its message.
  ASSERT_TRUE(c.Run([&] { c.ftp.MdtmAsync(); }));
  EXPECT_EQ(c.err, 550);
  EXPECT_EQ(c.ftp.ErrorMessage().SubString(1, 3), "550");
  // Line breaks in caller text never reach the server.
  c.ftp.HostFileName = "x\r\nDELE y";
  // Cleared first so the check below counts only the refusal from this call.
  c.errors.clear();
  // Called without Run because the refusal is immediate: it is reported through the error event,
  // and no request starts.
  c.ftp.DeleAsync();
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0], "HostFileName holds a line break or NUL character");
  // State stays ftpReady, which proves the refused request left the client idle and sent nothing.
  EXPECT_EQ(c.ftp.State(), ftpReady);
  // MODE Z is not claimed.
  c.errors.clear();
  // Also called without Run; exactly one error event is the whole result.
  c.ftp.ModeZAsync();
  ASSERT_EQ(c.errors.size(), 1u);
  ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
  EXPECT_EQ(c.err, 0);
  // After QUIT ends, the control connection is closed.
  EXPECT_FALSE(c.ftp.ControlConnected());
}

// The same server accepts tester/secret elsewhere, so only the wrong password can produce the 530.
TEST(FtpClient, WrongPasswordEndsWith530) {
  TempDir root;
  PyFtpd srv(root.path());
  Client c(srv.port);
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "wrong";
  ASSERT_TRUE(c.Run([&] { c.ftp.ConnectAsync(); }));
  // The 530 reply to PASS ends the connect request with that code as its error.
  EXPECT_EQ(c.err, 530);
  EXPECT_EQ(c.ftp.ErrorMessage().SubString(1, 3), "530");
}

// Downloads and uploads of the served files "zero", "one" and "big" in binary mode (each
// uploaded again as up_<name>_p or _a), then "text" in ASCII mode with its line ends converted.
void TransferRound(Client& c, TempDir& local, const std::string& root, bool passive) {
  // Reads a served file straight from the server's root on disk, bypassing FTP, as the reference
  // for every comparison.
  auto remote = [&](const std::string& name) { return ReadFileText(root + "/" + name); };
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
  for (const char* name : {"zero", "one", "big"}) {
    c.ftp.HostFileName = name;
    // The local copy of each file keeps its name, and the PutAsync below uploads that same local
    // file again.
    c.ftp.SetLocalFileName(local.file(name).c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); })) << name;
    EXPECT_EQ(c.err, 0) << name << " " << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read(name), remote(name))) << name;
    // The suffix keeps the passive and active rounds from overwriting each other's uploads in a
    // shared root. For example, "big" in passive mode becomes "up_big_p".
    std::string up = std::string("up_") + name + (passive ? "_p" : "_a");
    c.ftp.HostFileName = up.c_str();
    ASSERT_TRUE(c.Run([&] { c.ftp.PutAsync(); })) << name;
    EXPECT_EQ(c.err, 0) << name << " " << c.ftp.ErrorMessage().str();
    // Both sides are read from the server's disk, so this compares the uploaded copy with the
    // original byte for byte.
    EXPECT_TRUE(SameBytes(remote(up), remote(name))) << up;
  }
  // SetBinary only changes the setting; TypeSetAsync then sends the TYPE command that matches it.
  c.ftp.SetBinary(false);
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeSetAsync(); }));
  c.ftp.HostFileName = "text";
  c.ftp.SetLocalFileName(local.file("text").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
  // The served file has bare LF line ends, and the local copy ends up with CRLF, so the ASCII
  // conversion is visible.
  EXPECT_EQ(local.read("text"), "line1\r\nline2\r\n");
  // Switches back to binary so whatever runs on this session afterwards does not transfer in ASCII
  // mode.
  c.ftp.SetBinary(true);
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeSetAsync(); }));
}

// Downloads and uploads of 0, 1 and some thousand bytes in both modes; ASCII converts line ends.
TEST(FtpClient, TransfersBothModesAgainstPyftpdlib) {
  TempDir root, local;
  std::string big;
  // Each byte is the low 8 bits of (i * 7919) >> 3, so the data covers many byte values, including
  // CR, LF and NUL, and any binary-mode corruption shows. For example, i = 1 gives 989, which is
  // stored as 221.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) >> 3);
  root.write("zero", "");
  root.write("one", "x");
  root.write("big", big);
  root.write("text", "line1\nline2\n");
  PyFtpd srv(root.path());
  // Each mode gets a fresh client on the same server; the suffix chosen in TransferRound keeps
  // their uploads apart.
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Client c(srv.port);
    ASSERT_TRUE(Login(c));
    c.ftp.SetPassive(passive);
    TransferRound(c, local, root.path(), passive);
    ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
  }
}

// The server refuses RETR of a missing file with 550, and the existing local file must come
// through untouched rather than being truncated.
TEST(FtpClient, RefusedDownloadKeepsTheOldFile) {
  TempDir root, local;
  local.write("keep", "precious");
  PyFtpd srv(root.path());
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  c.ftp.HostFileName = "missing";
  c.ftp.SetLocalFileName(local.file("keep").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
  EXPECT_EQ(c.err, 550);
  EXPECT_EQ(local.read("keep"), "precious");
}

// Writes to /dev/full fail for lack of space. The 200000 bytes guarantee that data actually
// arrives and is written, so the failure comes from writing, not from opening.
TEST(FtpClient, FullLocalDiskIsAnError) {
  TempDir root;
  root.write("data", std::string(200000, 'd'));
  PyFtpd srv(root.path());
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  c.ftp.HostFileName = "data";
  c.ftp.SetLocalFileName("/dev/full");
  ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
  EXPECT_NE(c.err, 0);
  // Pos returns 0 when the text is absent, so a non-zero result means the local write error is
  // named in the message.
  EXPECT_NE(c.ftp.ErrorMessage().Pos("Error writing local file"), 0) << c.ftp.ErrorMessage().str();
  // The session goes on.
  ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
  EXPECT_EQ(c.err, 0);
}

// The download resume sets no offset, yet the file must end complete, so the resume point comes
// from the 33333 bytes already in the local file. The upload sets its offset explicitly to the
// 40000 bytes the server already holds.
TEST(FtpClient, ResumeOfDownloadAndUpload) {
  TempDir root, local;
  std::string content;
  // The bytes repeat the letters a to z, so a wrong resume point shows as a shifted letter. For
  // example, the byte at offset 33333 is 'a' + 33333 % 26 = 'b'.
  for (int i = 0; i < 100000; ++i) content += static_cast<char>('a' + i % 26);
  root.write("file", content);
  local.write("file", content.substr(0, 33333));
  local.write("upload", content);
  root.write("upload", content.substr(0, 40000));
  PyFtpd srv(root.path());
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
  c.ftp.HostFileName = "file";
  c.ftp.SetLocalFileName(local.file("file").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.RestGetAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(SameBytes(local.read("file"), content));
  c.ftp.HostFileName = "upload";
  c.ftp.SetLocalFileName(local.file("upload").c_str());
  // Only the bytes from offset 40000 on should be sent and appended to the server's 40000-byte
  // prefix.
  c.ftp.SetResumeOffset(40000);
  ASSERT_TRUE(c.Run([&] { c.ftp.RestPutAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(SameBytes(root.read("upload"), content));
}

TEST(FtpClient, ListingsOfManyEntries) {
  TempDir root, local;
  mkdir(root.file("d").c_str(), 0755);
  const int n = 10000;
  // Names cycle by i % 3 through a leading dash, embedded blanks and a non-ASCII letter, so each
  // kind of awkward name appears about 3333 times.
  for (int i = 0; i < n; ++i) {
    std::string name = i % 3 == 0 ? "-dash " + std::to_string(i) : i % 3 == 1 ? "blank name " + std::to_string(i)
                                                                             : "ümlaut_" + std::to_string(i);
    // Each file holds the single byte 'x', which the MLSD size fact must report as 1.
    std::ofstream(root.file("d/" + name)).put('x');
  }
  PyFtpd srv(root.path());
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  // The listing requests name the directory through HostFileName, and the NLST and LIST below
  // reuse it.
  c.ftp.HostFileName = "d";
  c.ftp.SetLocalFileName(local.file("mlsd").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.MlsdAsync(); }));
  EXPECT_EQ(c.err, 0);
  TStringList lines;
  lines.LoadFromFile(local.file("mlsd").c_str());
  int files = 0;
  bool sawUmlaut = false, sawDash = false, sawBlank = false;
  for (int i = 0; i < lines.Count(); ++i) {
    AnsiString name, type, perm;
    int64_t size;
    TDateTime mod;
    ASSERT_TRUE(DecodeMlsResp(lines[i], name, type, perm, size, mod));
    // Only entries typed "file" are counted, so any other entries the server adds to an MLSD
    // listing do not disturb the count of n.
    if (type == "file") {
      ++files;
      EXPECT_EQ(size, 1);
    }
    // Pos is 1-based, so a result of 1 means the name starts with the prefix.
    sawUmlaut |= name.Pos("ümlaut_") == 1;
    sawDash |= name.Pos("-dash ") == 1;
    sawBlank |= name.Pos("blank name ") == 1;
  }
  EXPECT_EQ(files, n);
  EXPECT_TRUE(sawUmlaut && sawDash && sawBlank);
  c.ftp.SetLocalFileName(local.file("nlst").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.LsAsync(); }));
  EXPECT_EQ(c.err, 0);
  TStringList names;
  names.LoadFromFile(local.file("nlst").c_str());
  // One line per entry is expected, so NLST must list exactly the n files in "d".
  EXPECT_EQ(names.Count(), n);
  c.ftp.SetLocalFileName(local.file("list").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.DirAsync(); }));
  EXPECT_EQ(c.err, 0);
  TStringList list;
  list.LoadFromFile(local.file("list").c_str());
  EXPECT_EQ(list.Count(), n);
}

// ReceiveAsync is a whole session in one request: it connects, logs in with the preset name and
// password, downloads, and quits. No Login call is made, and the control connection is closed
// afterwards.
TEST(FtpClient, HighLevelReceiveAndTransmit) {
  TempDir root, local;
  root.write("r.bin", "remote content");
  local.write("t.bin", "local content");
  PyFtpd srv(root.path());
  Client c(srv.port);
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  c.ftp.SetPassive(true);
  c.ftp.HostFileName = "r.bin";
  c.ftp.SetLocalFileName(local.file("r.bin").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.ReceiveAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(c.rq, ftpReceiveAsync);
  EXPECT_EQ(local.read("r.bin"), "remote content");
  // The caller sees the transfer's reply, not QUIT's.
  EXPECT_EQ(c.ftp.StatusCode(), 226);
  EXPECT_FALSE(c.ftp.ControlConnected());
  c.ftp.HostFileName = "t.bin";
  c.ftp.SetLocalFileName(local.file("t.bin").c_str());
  // TransmitAsync is the upload counterpart: it opens a new session of its own after the previous
  // one has ended.
  ASSERT_TRUE(c.Run([&] { c.ftp.TransmitAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(root.read("t.bin"), "local content");
  // A failing step: QUIT still goes out, the first error is reported.
  c.ftp.HostFileName = "missing";
  c.ftp.SetLocalFileName(local.file("m").c_str());
  c.shown.clear();
  ASSERT_TRUE(c.Run([&] { c.ftp.ReceiveAsync(); }));
  EXPECT_EQ(c.err, 550);
  EXPECT_TRUE(c.Shown("> QUIT"));
  EXPECT_EQ(c.ftp.StatusCode(), 550);
  EXPECT_EQ(c.ftp.ErrorMessage().SubString(1, 3), "550");
  EXPECT_FALSE(c.ftp.ControlConnected());
  // The refused download must not leave an empty local file behind.
  EXPECT_FALSE(FileExists(local.file("m").c_str()));
}

TEST(FtpClient, Vsftpd) {
  Vsftpd srv;
  ASSERT_GT(srv.port, 0);
  std::string data(123457, 'v');
  {
    // The block ends the stream before the transfers begin, so the server sees the whole file.
    std::ofstream(srv.root + "/v.bin") << data;
  }
  TempDir local;
  for (bool passive : {true, false}) {
    Client c(srv.port);
    c.ftp.SetPassive(passive);
    // USER answered 230: no PASS, no ACCT.
    c.ftp.UserName = "anonymous";
    c.ftp.PassWord = "guest";
    ASSERT_TRUE(c.Run([&] { c.ftp.ConnectAsync(); }));
    ASSERT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_FALSE(c.Shown("> PASS"));
    c.ftp.HostFileName = "v.bin";
    c.ftp.SetLocalFileName(local.file("v.bin").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read("v.bin"), data));
    // Each mode uploads the file it just downloaded under its own name.
    c.ftp.HostFileName = passive ? "up_p.bin" : "up_a.bin";
    ASSERT_TRUE(c.Run([&] { c.ftp.PutAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    // The uploaded copy is read from the server's disk, using the name still held in HostFileName.
    EXPECT_TRUE(SameBytes(ReadFileText(srv.root + "/" + c.ftp.HostFileName.str()), data));
    c.ftp.SetLocalFileName(local.file("list").c_str());
    // An empty HostFileName lists the current directory, which here is the root holding v.bin.
    c.ftp.HostFileName = "";
    ASSERT_TRUE(c.Run([&] { c.ftp.DirAsync(); }));
    EXPECT_EQ(c.err, 0);
    EXPECT_NE(local.read("list").find("v.bin"), std::string::npos);
    ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
  }
}

// A resume offset past the end of the local file (or of the caller's file stream) is refused before
// REST goes out: an upload must not send nothing from past the end and call the remote file complete,
// nor a download write after a gap. Nothing changes on either side, no offset is left behind, and
// the next transfers start at the beginning.
TEST(FtpClient, ResumePastTheLocalEndIsRefused) {
  Vsftpd srv;
  ASSERT_GT(srv.port, 0);
  std::string content;
  // Letters a to z are shifted by (i / 7919) % 3, so blocks differ from one another and a
  // misplaced offset is less likely to match by chance.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 26 + (i / 7919) % 3);
  TempDir local;
  for (bool passive : {true, false}) {
    Client c(srv.port);
    c.ftp.SetPassive(passive);
    ASSERT_TRUE(Login(c, "anonymous", "guest"));
    ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
    // Options is a set; ftpNoAutoResumeAt is added once and stays in force for all three cases and
    // for the plain transfers that follow each one.
    c.ftp.Options << ftpNoAutoResumeAt;
    for (int k = 0; k < 3; ++k) {
      // k selects the case: 0 uploads from a named file, 1 uploads from a file stream, and 2
      // downloads into a file stream.
      const char* what[] = {"upload from a file", "upload from a file stream", "download into a file stream"};
      SCOPED_TRACE(std::string(what[k]) + (passive ? " PASV" : " PORT"));
      c.shown.clear();
      // Each case starts again from 5000 remote bytes and 1000 local bytes, so a resume offset of
      // 5000 lies past the local end in every case.
      std::ofstream(srv.root + "/r") << content.substr(0, 5000);
      local.write("short", content.substr(0, 1000));
      std::unique_ptr<TFileStream> stream;
      if (k == 0) c.ftp.SetLocalFileName(local.file("short").c_str());
      else c.ftp.SetLocalStream((stream = std::make_unique<TFileStream>(local.file("short").c_str(), fmOpenReadWrite)).get());
      c.ftp.HostFileName = "r";
      c.ftp.SetResumeOffset(5000);
      ASSERT_TRUE(c.Run([&] { k == 2 ? c.ftp.RestGetAsync() : c.ftp.RestPutAsync(); }));
      EXPECT_EQ(c.err, 550);
      EXPECT_EQ(c.ftp.ErrorMessage(), "Unable to set resume position in local file");
      EXPECT_FALSE(c.Shown("> REST"));
      EXPECT_EQ(c.ftp.ResumeOffset(), 0);
      // The file stream is closed so its file can be checked on disk, and the client is detached
      // from it so the following transfers use LocalFileName again.
      stream.reset();
      c.ftp.SetLocalStream(nullptr);
      EXPECT_TRUE(SameBytes(ReadFileText(srv.root + "/r"), content.substr(0, 5000)));
      EXPECT_TRUE(SameBytes(local.read("short"), content.substr(0, 1000)));
      // The next transfers start at the beginning.
      local.write("whole", content);
      c.ftp.SetLocalFileName(local.file("whole").c_str());
      ASSERT_TRUE(c.Run([&] { c.ftp.PutAsync(); }));
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      EXPECT_TRUE(SameBytes(ReadFileText(srv.root + "/r"), content));
      c.ftp.SetLocalFileName(local.file("back").c_str());
      ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      EXPECT_TRUE(SameBytes(local.read("back"), content));
    }
    ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
  }
}

TEST(FtpClient, PureFtpd) {
  // The check is on the effective user id; when the process is not root, the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "pure-ftpd runs only as root";
  ASSERT_EQ(access(kPureFtpd, X_OK), 0) << "scripts/setup unpacks pure-ftpd";
  PureFtpd srv;
  ASSERT_GT(srv.port, 0);
  std::string big;
  // The same kind of mixed byte data as the pyftpdlib round, with a shift of 5 instead of 3.
  for (unsigned i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919u) >> 5);
  std::ofstream(srv.root + "/big") << big;
  std::ofstream(srv.root + "/one") << "x";
  std::ofstream(srv.root + "/zero");
  std::ofstream(srv.root + "/text") << "line1\nline2\n";
  TempDir local;
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Client c(srv.port);
    ASSERT_TRUE(Login(c)) << c.ftp.ErrorMessage().str();
    c.ftp.SetPassive(passive);
    TransferRound(c, local, srv.root, passive);
    // Directory commands, facts and listings.
    c.ftp.HostFileName = passive ? "dir p" : "dir a";
    ASSERT_TRUE(c.Run([&] { c.ftp.MkdAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    c.ftp.HostDirName = c.ftp.HostFileName;
    ASSERT_TRUE(c.Run([&] { c.ftp.CwdAsync(); }));
    EXPECT_EQ(c.err, 0);
    ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
    // After CWD into a directory just below the root, PWD must report "/" followed by its name.
    EXPECT_EQ(c.ftp.ReplyPath(), AnsiString("/") + c.ftp.HostDirName);
    ASSERT_TRUE(c.Run([&] { c.ftp.CDupAsync(); }));
    EXPECT_EQ(c.err, 0);
    ASSERT_TRUE(c.Run([&] { c.ftp.RmdAsync(); }));
    EXPECT_EQ(c.err, 0);
    c.ftp.HostFileName = "big";
    ASSERT_TRUE(c.Run([&] { c.ftp.SizeAsync(); }));
    EXPECT_EQ(c.ftp.RemoteSize(), static_cast<int64_t>(big.size()));
    ASSERT_TRUE(c.Run([&] { c.ftp.MdtmAsync(); }));
    EXPECT_EQ(c.err, 0);
    EXPECT_GT(c.ftp.RemoteFileTime(), 40000);
    ASSERT_TRUE(c.Run([&] { c.ftp.MlstAsync(); }));
    AnsiString name, type, perm;
    int64_t size = 0;
    TDateTime mod = 0;
    EXPECT_TRUE(DecodeMlsResp(c.ftp.MlstReplyLine(), name, type, perm, size, mod)) << c.ftp.MlstReplyLine().str();
    EXPECT_EQ(size, static_cast<int64_t>(big.size()));
    // An empty HostFileName makes the MLSD and LIST below list the current directory, the root.
    c.ftp.HostFileName = "";
    c.ftp.SetLocalFileName(local.file("mlsd").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.MlsdAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    // The MLSD entry line of "big" ends its facts with a semicolon, followed by the name.
    EXPECT_NE(local.read("mlsd").find("; big"), std::string::npos);
    c.ftp.SetLocalFileName(local.file("list").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.DirAsync(); }));
    EXPECT_EQ(c.err, 0);
    EXPECT_NE(local.read("list").find(" big"), std::string::npos);
    // Removes the uploaded copy of "big" left by this mode's TransferRound.
    c.ftp.HostFileName = passive ? "up_big_p" : "up_big_a";
    ASSERT_TRUE(c.Run([&] { c.ftp.DeleAsync(); }));
    EXPECT_EQ(c.err, 0);
    ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
    EXPECT_EQ(c.err, 0);
  }
}

// The scripted peer answers with replies that real servers will not send, such as a multi-line PWD
// reply and a very long line.
TEST(FtpClient, ScriptedRepliesMultiLineAndLong) {
  Scripted multi("multiline");
  Client c(multi.port);
  ASSERT_TRUE(Login(c));
  ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
  EXPECT_EQ(c.err, 0);
  // The path parsed from the reply keeps its embedded quote characters.
  EXPECT_EQ(c.ftp.ReplyPath(), "/a \"q\" dir");
  // Login and PWD each end exactly once, so extra reply lines must not produce extra ends.
  EXPECT_EQ(c.doneCount, 2);  // one end per request
  Scripted longLine("longline");
  Client l(longLine.port);
  ASSERT_TRUE(Login(l));
  ASSERT_TRUE(l.Run([&] { l.ftp.PwdAsync(); }));
  EXPECT_EQ(l.err, 0);
  // The long reply is still recognised by its code 257.
  EXPECT_EQ(l.ftp.StatusCode(), 257);
  // The session goes on after the cut line.
  ASSERT_TRUE(l.Run([&] { l.ftp.SystAsync(); }));
  EXPECT_EQ(l.err, 0);
}

// A download of "f" from the scripted peer playing the scenario.
struct ScriptedGet {
  // Starts at 0xFFFF so that a run that stops early, through a failed login or a request that
  // never ends, leaves a value that no test expects.
  WORD err = 0xFFFF;
  std::string content;
  bool intruderRefused = false;
  // Everything runs in the constructor: the scripted peer, the temporary directory and the client
  // exist only here, and only the results are copied into the members.
  ScriptedGet(const char* scenario, bool passive, bool extended = false) {
    Scripted s(scenario);
    TempDir local;
    Client c(s.port);
    if (!Login(c)) return;
    c.ftp.SetPassive(passive);
    c.ftp.ExtendedDataCommands = extended;
    c.ftp.HostFileName = "f";
    c.ftp.SetLocalFileName(local.file("f").c_str());
    if (!c.Run([&] { c.ftp.GetAsync(); })) return;
    err = c.err;
    content = local.read("f");
    // The client logs this line when it rejects a data connection coming from an address other
    // than the server's.
    intruderRefused = c.Shown("! Data connection from 127.0.0.2 refused");
  }
};

TEST(FtpClient, ScriptedPassiveNamingAnotherHost) {
  // The reply names 10.11.12.13; the data connection still goes to the control connection's peer.
  for (bool extended : {false, true}) {
    // Run once with ExtendedDataCommands off and once with it on, so both forms of the passive
    // data command are exercised.
    ScriptedGet g("normal", true, extended);
    EXPECT_EQ(g.err, 0);
    EXPECT_EQ(g.content, "hello world");
  }
  // Data (and the data connection's end) that come before the server's 150 are kept.
  ScriptedGet early("early", true);
  EXPECT_EQ(early.err, 0);
  EXPECT_EQ(early.content, "early bytes");
}

TEST(FtpClient, ScriptedFailures) {
  // 4xx after 150 is an error; so is a transfer shorter than the size the server announced.
  EXPECT_EQ(ScriptedGet("fail_after_150", true).err, 451);
  // 426 is the error reported when the data connection ends before the announced size has arrived.
  EXPECT_EQ(ScriptedGet("short", true).err, 426);
  {
    Scripted s("closemid");
    Client c(s.port);
    ASSERT_TRUE(Login(c));
    ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
    // The peer closes the control connection in the middle of a reply, so the request fails and
    // the client ends up disconnected.
    EXPECT_NE(c.err, 0);
    EXPECT_FALSE(c.ftp.ControlConnected());
  }
  {
    // A stalled server: the caller aborts, and a new session works.
    Scripted s("stall");
    Client c(s.port);
    ASSERT_TRUE(Login(c));
    // The extra argument is a time limit for Run. The stalled PWD never ends, so Run returns
    // false.
    EXPECT_FALSE(c.Run([&] { c.ftp.PwdAsync(); }, 300));
    // AbortAsync brings the client back to ftpReady at once, with no reply from the server, and
    // the same client can log in again.
    c.ftp.AbortAsync();
    EXPECT_EQ(c.ftp.State(), ftpReady);
    ASSERT_TRUE(Login(c));
  }
}

TEST(FtpClient, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
  ScriptedGet g("foreign", false);
  EXPECT_EQ(g.err, 0);
  EXPECT_EQ(g.content, "hello world");
  EXPECT_TRUE(g.intruderRefused);
}

TEST(FtpClient, AbortMidTransferThenANewTransfer) {
  TempDir root, local;
  root.write("big", std::string(4 << 20, 'b'));
  PyFtpd srv(root.path());
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
  bool aborted = false;
  // Sets abort once, when more than 100000 bytes have arrived; the aborted flag also tells the
  // wait loop below to stop.
  c.ftp.OnProgress = [&](TObject*, int64_t count, bool& abort) {
    if (count > 100000 && !aborted) abort = aborted = true;
  };
  c.ftp.HostFileName = "big";
  c.ftp.SetLocalFileName(local.file("big").c_str());
  // Started without Run, because the request is cut short by the abort, and the loop below pumps
  // events instead.
  c.ftp.GetAsync();
  QElapsedTimer t;
  t.start();
  while (!aborted && t.elapsed() < 20000) WaitForMessages(50);
  ASSERT_TRUE(aborted);
  EXPECT_EQ(c.ftp.State(), ftpReady);
  // The abort also drops the control connection, so a new login is needed before the next
  // transfer.
  EXPECT_FALSE(c.ftp.ControlConnected());
  c.ftp.OnProgress = nullptr;
  ASSERT_TRUE(Login(c));
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
  // The download reuses HostFileName, LocalFileName and passive mode, and overwrites the partial
  // file with all 4 << 20 = 4194304 bytes.
  ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(local.read("big").size(), 4u << 20);
}

// Resume offsets past 4 GiB, through sparse files on both sides (only the bytes after the offset move).
TEST(FtpClient, ResumePast4GiB) {
  TempDir root, local;
  const off_t gib4 = 4LL << 30;
  // ftruncate extends the file to size without writing data, and pwrite puts the tail right after
  // that, so the file is size plus tail bytes long.
  auto sparse = [&](const std::string& path, off_t size, const std::string& tail) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (!tail.empty()) ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size), static_cast<ssize_t>(tail.size()));
    close(fd);
  };
  // Reads up to n bytes at offset at and keeps only what was read. At gib4, only the 10 tail bytes
  // exist, so asking for 20 returns those 10.
  auto tailOf = [](const std::string& path, off_t at, std::size_t n) {
    std::string out(n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = pread(fd, out.data(), n, at);
    close(fd);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  };
  // The remote file is 4 GiB plus "remote-end", and the local one is exactly 4 GiB. The resume
  // offset taken from the local file is therefore 4294967296, which does not fit in 32 bits.
  sparse(root.file("huge"), gib4, "remote-end");
  sparse(local.file("huge"), gib4, "");
  PyFtpd srv(root.path());
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
  c.ftp.HostFileName = "huge";
  c.ftp.SetLocalFileName(local.file("huge").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.RestGetAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.Shown("> REST 4294967296"));
  EXPECT_EQ(tailOf(local.file("huge"), gib4, 20), "remote-end");
  // Upload from the same offset.
  sparse(local.file("up"), gib4, "local-end!");
  sparse(root.file("up"), gib4, "");
  c.ftp.HostFileName = "up";
  c.ftp.SetLocalFileName(local.file("up").c_str());
  // The upload offset is given explicitly. Only "local-end!", which starts at that offset, should
  // travel, hence the 10 bytes counted below.
  c.ftp.SetResumeOffset(gib4);
  ASSERT_TRUE(c.Run([&] { c.ftp.RestPutAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(tailOf(root.file("up"), gib4, 20), "local-end!");
  EXPECT_EQ(c.ftp.TransferredBytes(), 10);
}

TEST(FtpClient, ThroughASocks5Proxy) {
  TempDir root, local;
  root.write("s.txt", "through the proxy");
  PyFtpd srv(root.path());
  int proxyPort = FreeTcpPort();
  // Runs a SOCKS5 proxy on loopback, then polls every 20 ms, for up to 10 s, until it accepts
  // connections.
  PeerProcess proxy("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", QString::number(proxyPort)});
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    if (LoopbackAccepts(proxyPort)) break;
    usleep(20000);
  }
  Client c(srv.port);
  c.ftp.SetConnectionType(ftpSocks5);
  // Selecting the SOCKS5 connection type turns passive mode on as well.
  EXPECT_TRUE(c.ftp.Passive());
  c.ftp.SetSocksServer("127.0.0.1");
  c.ftp.SetSocksPort(IntToStr(proxyPort));
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  c.ftp.HostFileName = "s.txt";
  c.ftp.SetLocalFileName(local.file("s.txt").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.ReceiveAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  // The extra output reports the last reply, the request and how many lines were shown, to help
  // when the content does not match.
  EXPECT_EQ(local.read("s.txt"), "through the proxy") << c.ftp.ReplyLine().str() << " rq " << c.rq << " shown " << c.shown.size();
}

// Every connection of every session goes through the configured proxy: the control connection, each
// data connection, and those of a session opened again after QUIT, whichever was set first, the
// connection type or the proxy. The proxy connects from 127.0.0.2, so the server tells which
// connections came through it; with the direct type none do.
TEST(FtpClient, EveryConnectionGoesThroughTheSocksProxy) {
  TempDir root, local;
  root.write("s.txt", "through the proxy");
  int proxyPort = FreeTcpPort();
  PeerProcess proxy("/usr/bin/microsocks", {"-i", "127.0.0.1", "-p", QString::number(proxyPort), "-b", "127.0.0.2"});
  ASSERT_TRUE(PumpUntil([&] { return LoopbackAccepts(proxyPort); }, 10000));
  enum Order { TypeFirst, ProxyFirst, Direct };
  for (Order order : {TypeFirst, ProxyFirst, Direct}) {
    SCOPED_TRACE(order == TypeFirst ? "type first" : order == ProxyFirst ? "proxy first" : "direct");
    // The second argument makes this server report each control and data connection with its
    // source address; srv.Line reads those reports.
    PyFtpd srv(root.path(), true);
    ASSERT_GT(srv.port, 0);
    Client c(srv.port);
    if (order == TypeFirst) c.ftp.SetConnectionType(ftpSocks5);
    c.ftp.SetSocksServer("127.0.0.1");
    c.ftp.SetSocksPort(IntToStr(proxyPort));
    if (order == ProxyFirst) c.ftp.SetConnectionType(ftpSocks5);
    // The direct case never sets the connection type, only passive mode.
    if (order == Direct) c.ftp.SetPassive(true);
    c.ftp.SetLocalFileName(local.file("list").c_str());
    ASSERT_TRUE(Login(c)) << c.ftp.ErrorMessage().str();
    for (int session = 0; session < 2; ++session) {
      // The first session lists twice and the second once, giving three data connections and two
      // control connections in all.
      for (int dir = 0; dir < 2 - session; ++dir) {
        local.write("list", "");
        ASSERT_TRUE(c.Run([&] { c.ftp.DirAsync(); }));
        EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
        EXPECT_NE(local.read("list").find("s.txt"), std::string::npos);
      }
      ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
      // The proxy address and port are still set after QUIT, and the second session uses them.
      EXPECT_EQ(c.ftp.SocksServer(), "127.0.0.1");
      EXPECT_EQ(c.ftp.SocksPort(), IntToStr(proxyPort));
      if (session == 0) ASSERT_TRUE(Login(c)) << c.ftp.ErrorMessage().str();
    }
    // Two control connections and three data connections, each from where it should come.
    const std::string from = order == Direct ? "127.0.0.1" : "127.0.0.2";
    std::vector<std::string> seen;
    // Collects up to five connection reports, ignoring other lines, and stops early if no line
    // arrives within 3 s.
    while (seen.size() < 5) {
      std::string l = srv.Line(3000);
      if (l.empty()) break;
      if (l.rfind("CONTROL ", 0) == 0 || l.rfind("DATA ", 0) == 0) seen.push_back(l);
    }
    const std::vector<std::string> want = {"CONTROL " + from, "DATA " + from, "DATA " + from, "CONTROL " + from,
                                           "DATA " + from};
    EXPECT_EQ(seen, want);
  }
}

// count consecutive loopback ports that are free now, from a base the system's choice suggests.
unsigned FreePortRun(unsigned count) {
  // Up to 50 tries. Each takes a port the system reports as free as its base, and checks that base
  // through base + count - 1 can each be bound. For example, count 3 with base 50000 checks 50000
  // to 50002. Returns 0 if no try succeeds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    unsigned base = static_cast<unsigned>(FreeTcpPort());
    if (base == 0 || base + count > 65535) continue;
    bool free = true;
    for (unsigned p = base; p < base + count && free; ++p) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(p));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The socket is closed right after the bind, so the checked port is free again when the
      // caller uses it.
      free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
    }
    if (free) return base;
  }
  return 0;
}

// The data ports named by the PORT commands shown so far.
std::vector<unsigned> PortsShown(const Client& c) {
  std::vector<unsigned> ports;
  for (auto& l : c.shown) {
    if (l.rfind("> PORT ", 0) != 0) continue;
    unsigned h1, h2, h3, h4, hi, lo;
    // The last two numbers of a PORT argument are the high and low bytes of the port. For example,
    // "127,0,0,1,156,64" gives 156 * 256 + 64 = 40000.
    if (sscanf(l.c_str() + 7, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &hi, &lo) == 6) ports.push_back(hi * 256 + lo);
  }
  return ports;
}

TEST(FtpClient, ActiveModeCyclesThroughTheDataPortRangeSkippingBusyPorts) {
  TempDir root, local;
  root.write("f", "range");
  PyFtpd srv(root.path());
  const unsigned base = FreePortRun(3);
  ASSERT_NE(base, 0u);
  // The middle port of the range is taken by someone else.
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(base + 1));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  Client c(srv.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(false);
  c.ftp.SetDataPortRangeStart(base);
  c.ftp.SetDataPortRangeEnd(base + 2);
  c.ftp.HostFileName = "f";
  c.ftp.SetLocalFileName(local.file("f").c_str());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
    ASSERT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_EQ(local.read("f"), "range");
  }
  // Four downloads use the free ports in turn, base, base + 2, base, base + 2, and never name the
  // busy middle port.
  EXPECT_EQ(PortsShown(c), (std::vector<unsigned>{base, base + 2, base, base + 2}));
  // With every port of the range taken the request is refused with a clear error.
  c.ftp.SetDataPortRangeStart(base + 1);
  c.ftp.SetDataPortRangeEnd(base + 1);
  c.errors.clear();
  // The outcome is not asserted: the refusal may end the request or arrive only as an error event,
  // and the two checks below accept either.
  c.Run([&] { c.ftp.GetAsync(); }, 5000);
  EXPECT_TRUE(c.err != 0 || !c.errors.empty());
  EXPECT_TRUE(c.Shown("All ports in DataPortRange are in use") ||
              std::find(c.errors.begin(), c.errors.end(), "All ports in DataPortRange are in use") != c.errors.end());
  close(busy);
  // The session goes on.
  c.ftp.SetDataPortRangeStart(0);
  c.ftp.SetDataPortRangeEnd(0);
  ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
}

// Through an FTP proxy the USER line names the target host, and its port unless it is the standard one.
TEST(FtpClient, ProxyLoginNamesTheTargetHostAndPort) {
  struct Case {
    const char* port;
    const char* user;
  } cases[] = {{"2121", "USER tester@target.example:2121"},
               {"21", "USER tester@target.example"},
               {"ftp", "USER tester@target.example"}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.port);
    Scripted proxy("normal");
    ASSERT_GT(proxy.port, 0);
    // The client is given port 0 because it connects to the proxy named below. The scripted peer
    // plays the proxy and reports each command it receives as a "CMD" line.
    Client c(0);
    c.ftp.SetConnectionType(ftpProxy);
    c.ftp.ProxyServer = "127.0.0.1";
    c.ftp.ProxyPort = IntToStr(proxy.port);
    c.ftp.HostName = "target.example";
    // Port is given as text, and "ftp" counts as the standard port just as "21" does, so neither
    // adds a suffix to the USER line.
    c.ftp.Port = k.port;
    ASSERT_TRUE(Login(c)) << c.ftp.ErrorMessage().str();
    std::string line;
    // Skips the peer's other report lines until the first received command, which must be USER.
    do line = proxy.Line(); while (!line.empty() && line.rfind("CMD ", 0) != 0);
    EXPECT_EQ(line, std::string("CMD ") + k.user);
    EXPECT_EQ(proxy.Line(), "CMD PASS secret");
  }
}

// A call refused while a request runs (the client is busy or connected, a name is missing, a value is
// out of range) goes to OnError and leaves the running request alone: a download ends complete and
// successful, a single command keeps its result, and a refused setting keeps its old value.
TEST(FtpClient, RefusalsWhileARequestRunsLeaveItAlone) {
  TempDir root, local;
  const std::string big(2 << 20, 'r');
  root.write("big", big);
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  // Each case pairs the expected refusal text with a call the client must refuse while a request
  // is running.
  struct Case {
    const char* text;
    std::function<void(TCustomFtpCli&)> call;
  } cases[] = {
      {"FTP component not ready", [](TCustomFtpCli& f) { f.HostDirName = "d"; f.CwdAsync(); }},
      {"HostDirName empty", [](TCustomFtpCli& f) { f.HostDirName = ""; f.CwdAsync(); }},
      {"FTP component already connected", [](TCustomFtpCli& f) { f.ConnectAsync(); }},
      {"FTP component connected", [](TCustomFtpCli& f) { f.SetConnectionType(ftpSocks5); }},
      {"DataPortRangeStart must be in the range 0..65535", [](TCustomFtpCli& f) { f.SetDataPortRangeStart(65536); }},
      {"DataPortRangeEnd must be in the range 0..65535", [](TCustomFtpCli& f) { f.SetDataPortRangeEnd(70000); }},
  };
  for (const Case& k : cases)
    for (bool download : {true, false}) {
      SCOPED_TRACE(std::string(k.text) + (download ? " during a download" : " during PWD"));
      Client c(srv.port);
      ASSERT_TRUE(Login(c));
      c.ftp.SetPassive(true);
      ASSERT_TRUE(c.Run([&] { c.ftp.TypeBinaryAsync(); }));
      // A valid range is set first, so the refused range setters can be checked against these old
      // values.
      c.ftp.SetDataPortRangeStart(5000);
      c.ftp.SetDataPortRangeEnd(5010);
      c.errors.clear();
      int before = c.doneCount;
      if (download) {
        c.ftp.OnProgress = [&](TObject*, int64_t, bool&) {
          // The call is made only once, from the first progress event; after that the recorded
          // error stops further calls.
          if (c.errors.empty()) k.call(c.ftp);
        };
        c.ftp.HostFileName = "big";
        c.ftp.SetLocalFileName(local.file("big").c_str());
        ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
        EXPECT_EQ(c.rq, ftpGetAsync);
        EXPECT_TRUE(SameBytes(local.read("big"), big));
      } else {
        // The call follows PwdAsync directly, while the PWD is still running.
        ASSERT_TRUE(c.Run([&] {
          c.ftp.PwdAsync();
          k.call(c.ftp);
        }));
        EXPECT_EQ(c.rq, ftpPwdAsync);
        EXPECT_EQ(c.ftp.ReplyPath(), "/");
      }
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      // The refusal goes only to the error event; the running request keeps an empty error
      // message.
      EXPECT_TRUE(c.ftp.ErrorMessage().IsEmpty()) << c.ftp.ErrorMessage().str();
      EXPECT_EQ(c.errors, std::vector<std::string>{k.text});
      // Pumps pending events so that any extra end would be counted before the check.
      ProcessMessages();
      EXPECT_EQ(c.doneCount, before + 1);
      EXPECT_EQ(c.ftp.DataPortRangeStart(), 5000u);
      EXPECT_EQ(c.ftp.DataPortRangeEnd(), 5010u);
      EXPECT_EQ(c.ftp.ConnectionType(), ftpDirect);
      c.ftp.OnProgress = nullptr;
      ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    }
}

// A step of a request refused as it starts ends that request with the refusal as its error, with or
// without an error event, and the session goes on.
TEST(FtpClient, StepRefusedAsItStartsEndsTheRequest) {
  TempDir root, local;
  root.write("f", "data");
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  struct Case {
    const char* text;
    std::function<void(TCustomFtpCli&)> before;
  } cases[] = {
      {"DataPortRangeEnd must be greater than DataPortRangeStart",
       [](TCustomFtpCli& f) {
         f.SetPassive(false);
         f.SetDataPortRangeStart(5010);
         f.SetDataPortRangeEnd(5000);
       }},
      {"LocalFileName empty", [](TCustomFtpCli& f) { f.SetLocalFileName(""); }},
  };
  for (const Case& k : cases)
    for (bool withEvent : {true, false}) {
      SCOPED_TRACE(std::string(k.text) + (withEvent ? " (OnError)" : " (no OnError)"));
      Client c(srv.port);
      // Removing the OnError handler covers the case in which the refusal has no error event.
      if (!withEvent) c.ftp.OnError = nullptr;
      ASSERT_TRUE(Login(c));
      c.ftp.HostFileName = "f";
      c.ftp.SetLocalFileName(local.file("f").c_str());
      k.before(c.ftp);
      bool ended = false;
      try {
        // The time limit keeps a request that never ends from blocking the test; the request must
        // still end in both setups.
        ended = c.Run([&] { c.ftp.GetAsync(); }, 5000);
      } catch (FtpException& e) {
        EXPECT_FALSE(withEvent) << e.what();
      }
      EXPECT_TRUE(ended);
      // A refused step ends the request with error 500 and the refusal text as its message.
      EXPECT_EQ(c.err, 500);
      EXPECT_EQ(c.ftp.ErrorMessage(), k.text);
      EXPECT_EQ(c.errors, withEvent ? std::vector<std::string>{k.text} : std::vector<std::string>{});
      EXPECT_EQ(c.ftp.State(), ftpReady);
      ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    }
}

// A server that answers PASS with 332 is given the account; without one the login is refused with a
// clear error and nothing more is sent.
TEST(FtpClient, AccountAskedForAfterThePassword) {
  for (const char* account : {"acc", ""}) {
    SCOPED_TRACE(*account ? "with an account" : "without one");
    // The scripted "account" peer answers PASS with 332, asking for an account.
    Scripted srv("account");
    ASSERT_GT(srv.port, 0);
    Client c(srv.port);
    c.ftp.Account = account;
    bool ok = Login(c);
    std::vector<std::string> cmds;
    // Waits up to 3 s for the first command report when an account is given, and 500 ms otherwise,
    // then reads on with 500 ms per line until a read returns nothing.
    for (std::string l = srv.Line(*account ? 3000 : 500); !l.empty(); l = srv.Line(500))
      if (l.rfind("CMD ", 0) == 0) cmds.push_back(l);
    if (*account) {
      EXPECT_TRUE(ok) << c.ftp.ErrorMessage().str();
      EXPECT_TRUE(c.ftp.LoggedIn());
      EXPECT_EQ(cmds, (std::vector<std::string>{"CMD USER tester", "CMD PASS secret", "CMD ACCT acc"}));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(c.err, 0);
      // An empty account ends the login with this text, and no ACCT is sent.
      EXPECT_EQ(c.ftp.ErrorMessage(), "Account empty!");
      EXPECT_EQ(c.errors, std::vector<std::string>{"Account empty!"});
      EXPECT_FALSE(c.ftp.LoggedIn());
      EXPECT_EQ(cmds, (std::vector<std::string>{"CMD USER tester", "CMD PASS secret"}));
    }
  }
}

TEST(FtpClient, UploadCancelledBeforeItBeginsEndsCleanly) {
  TempDir root, local;
  local.write("up", "not to be sent");
  PyFtpd srv(root.path());
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    Client c(srv.port);
    ASSERT_TRUE(Login(c));
    c.ftp.SetPassive(passive);
    int asked = 0;
    // Cancels every upload as it is about to begin, and counts how often it was asked.
    c.ftp.OnReadyToTransmit = [&](TObject*, bool& cancel) {
      ++asked;
      cancel = true;
    };
    c.ftp.HostFileName = "up";
    c.ftp.SetLocalFileName(local.file("up").c_str());
    c.shown.clear();
    ASSERT_TRUE(c.Run([&] { c.ftp.PutAsync(); }));
    EXPECT_EQ(c.err, 426);
    EXPECT_EQ(c.rq, ftpPutAsync);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(c.ftp.ErrorMessage().SubString(1, 3), "426");
    // The cancel comes before STOR is sent, so the server creates no file.
    EXPECT_FALSE(c.Shown("> STOR"));
    EXPECT_FALSE(FileExists(root.file("up").c_str()));
    EXPECT_EQ(c.ftp.State(), ftpReady);
    // One end only, and the session takes the next transfer.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100) WaitForMessages(20);
    EXPECT_EQ(c.doneCount, 2);
    c.ftp.OnReadyToTransmit = nullptr;
    ASSERT_TRUE(c.Run([&] { c.ftp.PutAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_EQ(root.read("up"), "not to be sent");
    // Deletes the uploaded file so the next mode starts with no "up" on the server, which its
    // FileExists check relies on.
    ASSERT_TRUE(c.Run([&] { c.ftp.DeleAsync(); }));
  }
}

}  // namespace
