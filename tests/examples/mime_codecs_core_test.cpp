// The codec example of examples/: its MD5 and Base64 agree with Qt's, its quoted-printable lines
// stay within 76 characters and Python's decoder reads them back to the file's lines.
#include "ExampleRun.h"
#include "TestUtil.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The lines of Text between the line Start and the line End.
std::vector<std::string> Section(const std::string& Text, const std::string& Start, const std::string& End) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  bool inside = false;
  for (std::string l; std::getline(in, l);) {
    if (l == Start) inside = true;
    else if (l.rfind(End, 0) == 0) inside = false;
    else if (inside) lines.push_back(l);
  }
  return lines;
}

}  // namespace

TEST(MimeCodecsExample, EncodingsAgreeWithOtherDecoders) {
  std::string text = "Caf\xC3\xA9 = 3\xE2\x82\xAC, trailing blank \n" + std::string(200, 'x') + "\n\tand a tab\r\nend";
  for (const std::string& content : {text, std::string("\0\x01\xFF binary\n\n", 12), std::string()}) {
    SCOPED_TRACE(content.size());
    TempDir dir;
    dir.write("part", content);
    ExampleResult r = RunExample("mime_codecs", {QString::fromStdString(dir.file("part"))});
    ASSERT_EQ(r.status, 0) << r.err;
    const QByteArray bytes = QByteArray::fromStdString(content);
    EXPECT_EQ(r.out.substr(0, 36), "MD5 " + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper().toStdString());
    std::string base64;
    for (auto& l : Section(r.out, "Base64", "Quoted-printable")) {
      EXPECT_LE(l.size(), 72u);
      base64 += l;
    }
    EXPECT_EQ(base64, bytes.toBase64().toStdString());
    std::string qp;
    for (std::string l : Section(r.out, "Quoted-printable", "decoded back: ")) {
      if (!l.empty() && l.back() == '\r') l.pop_back();  // (soft breaks end with CR LF)
      EXPECT_LE(l.size(), 76u) << l;
      qp += l + "\n";
    }
    QProcess python;
    python.start("/usr/bin/python3", {"-c", "import quopri, sys; sys.stdout.buffer.write(quopri.decodestring(sys.stdin.buffer.read()))"});
    python.write(qp.data(), static_cast<qint64>(qp.size()));
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().toStdString(),
              content.empty() || content.back() == '\n' ? content : content + "\n");
    EXPECT_NE(r.out.find("\ndecoded back: identical\n"), std::string::npos) << r.out;
  }
}
