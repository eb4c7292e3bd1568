// The SMTP client against a real server on loopback (aiosmtpd): each message sent is parsed back by
// Python's email package and compared part by part; logins with every mechanism and the automatic
// choice with its fall-backs; servers that drop, stall or refuse; refused header and command text;
// the message written to a file; blocking calls and their time-outs.
#include "SmtpTestUtil.h"

#include "CodecTestUtil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <random>

namespace {

using Client = SmtpTestClient;

// Copies the literals into a TStringList in the order given.
TStringList Lines(std::initializer_list<const char*> l) {
  TStringList s;
  for (auto x : l) s.Add(x);
  return s;
}

void Address(THtmlSmtpCli& c, int recipients = 1) {
  c.FromName = "sender@x.test";
  c.HdrFrom = "Jos\xC3\xA9 Sender <sender@x.test>";
  c.HdrTo = "rcpt@x.test";
  TStringList r;
  for (int i = 0; i < recipients; ++i) r.Add("R" + IntToStr(i) + " <r" + IntToStr(i) + "@x.test>");
  c.SetRcptName(r);
}

// A plain-text message (no HTML part) from the usual sender to the usual recipients.
void PlainMessage(THtmlSmtpCli& c, int recipients = 1) {
  // Plain text only, so the message has one part unless files are attached.
  c.SetContentType(smtpPlainText);
  Address(c, recipients);
}

// ---- plain mail ----

TEST(SmtpClient, PlainMailArrivesExactlyWithDotsBlanksAndEncodedSubject) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  // k.c is the client under test; later tests read k.display for what it displayed and k.done for
  // the requests it finished with their results.
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  // Sent with blanks at both ends; it is expected back as "Café report" without them.
  c.HdrSubject = "  Caf\xC3\xA9 report  ";
  // Low priority is expected to arrive as X-Priority 4.
  c.HdrPriority = smtpPriorityLow;
  // Lines that start with a dot, or are a lone dot, must survive the end-of-data rules; empty and
  // blank-padded lines must come back unchanged.
  TStringList body = Lines({".starts with a dot", "..", ".", "", "  indented and trailing  ", "", "caf\xC3\xA9",
                            "last"});
  c.SetPlainText(body);
  ASSERT_TRUE(c.OpenSync()) << c.ErrorMessage().str();
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  EXPECT_EQ(Str(m["from"]), "sender@x.test");
  ASSERT_EQ(m["rcpt"].toArray().size(), 1);
  EXPECT_EQ(Str(m["rcpt"].toArray()[0]), "r0@x.test");
  QJsonObject h = m["headers"].toObject();
  EXPECT_EQ(Str(h["Subject"]), "Caf\xC3\xA9 report");
  EXPECT_EQ(Str(h["From"]), "Jos\xC3\xA9 Sender <sender@x.test>");
  EXPECT_EQ(Str(h["X-Priority"]), "4");
  QJsonArray parts = m["parts"].toArray();
  ASSERT_EQ(parts.size(), 1);
  QJsonObject p = parts[0].toObject();
  EXPECT_EQ(Str(p["type"]), "text/plain");
  EXPECT_EQ(Str(p["charset"]), "utf-8");
  std::string want;
  // Each body line followed by CRLF, the last one included, is the text the parser reports.
  for (int i = 0; i < body.Count(); ++i) want += body.Get(i).str() + "\r\n";
  EXPECT_EQ(Str(p["text"]), want);
  // An empty defects list means the Python parser found nothing malformed in the message.
  EXPECT_TRUE(m["defects"].toArray().isEmpty());
  EXPECT_TRUE(c.QuitSync());
  // QUIT closes the connection.
  EXPECT_FALSE(c.Connected());
}

TEST(SmtpClient, EveryBodyEncodingParsesBackToTheSameText) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  std::string longLine;
  // About 200 characters on one line, longer than the 78 checked below.
  for (int i = 0; i < 30; ++i) longLine += "word" + std::to_string(i) + " ";
  // "é" and "€" make the text non-ASCII, so the 7-bit setting cannot send it as it is.
  TStringList body = Lines({".dot", "caf\xC3\xA9 = \xE2\x82\xAC", "", "tab\there  "});
  body.Add(longLine.c_str());
  c.SetPlainText(body);
  std::string want;
  for (int i = 0; i < body.Count(); ++i) want += body.Get(i).str() + "\r\n";
  // Expected transfer encodings: 7bit with 8-bit characters allowed goes out as 8bit, 7bit without
  // them as quoted-printable, and the others as named.
  struct Case { TSmtpDefaultEncoding enc; bool allow8bit; const char* cte; } cases[] = {
      {smtpEnc7bit, true, "8bit"}, {smtpEnc8bit, true, "8bit"}, {smtpEnc7bit, false, "quoted-printable"},
      {smtpEncQuotedPrintable, true, "quoted-printable"}, {smtpEncBase64, true, "base64"}};
  // One connection carries all five messages; each MailSync leaves it ready for the next.
  ASSERT_TRUE(c.OpenSync());
  for (auto& cs : cases) {
    c.DefaultEncoding = cs.enc;
    c.Allow8bitChars = cs.allow8bit;
    ASSERT_TRUE(c.MailSync()) << cs.cte << " " << c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    QJsonObject p = m["parts"].toArray()[0].toObject();
    EXPECT_EQ(Str(p["cte"]), cs.cte);
    EXPECT_EQ(Str(p["charset"]), "utf-8") << cs.cte;
    EXPECT_EQ(Str(p["text"]), want) << cs.cte;
    // Only the 8bit case sends the long line as it is, so only the other encodings are held to 78
    // characters.
    if (std::string(cs.cte) != "8bit") {
      EXPECT_LE(m["longest"].toInt(), 78) << cs.cte;
    }
  }
  EXPECT_TRUE(c.QuitSync());
}

// Texts of no line, of empty lines only or ending in one arrive line for line in every encoding,
// alone and beside an attachment.
TEST(SmtpClient, EmptyAndBlankTextsArriveLineForLine) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  TempDir files;
  files.write("f.bin", "data");
  TStringList withFile;
  withFile.Add(files.file("f.bin"));
  ASSERT_TRUE(c.OpenSync());
  // No line, one empty line, two empty lines, a text ending in an empty line, and one starting
  // with one.
  const std::vector<std::vector<const char*>> texts = {{}, {""}, {"", ""}, {"a", ""}, {"", "a"}};
  for (bool attached : {false, true}) {
    // An empty list clears the attachment left from the previous round.
    c.SetEmailFiles(attached ? withFile : TStringList());
    for (TSmtpDefaultEncoding enc : {smtpEnc7bit, smtpEncQuotedPrintable, smtpEncBase64}) {
      for (const auto& text : texts) {
        TStringList l;
        std::string want;
        for (const char* line : text) {
          l.Add(line);
          want += std::string(line) + "\r\n";
        }
        SCOPED_TRACE(std::to_string(attached) + " " + std::to_string(enc) + " " + std::to_string(text.size()));
        c.DefaultEncoding = enc;
        c.SetPlainText(l);
        ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
        QJsonObject m = peer.Message();
        QJsonArray parts = m["parts"].toArray();
        // With the file, the parser lists the multipart container, the text and the file; without
        // it, only the text.
        ASSERT_EQ(parts.size(), attached ? 3 : 1);
        EXPECT_EQ(Str(parts[attached ? 1 : 0].toObject()["text"]), want);
        EXPECT_TRUE(m["defects"].toArray().isEmpty());
      }
    }
  }
  EXPECT_TRUE(c.QuitSync());
}

TEST(SmtpClient, AttachmentThatCannotBeReadStopsTheMessage) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  TempDir files;
  // The file exists when SetEmailFiles checks it (a missing file throws there) and is removed only
  // afterwards, so the failure comes during MailSync.
  files.write("gone.bin", "x");
  TStringList f;
  f.Add(files.file("gone.bin"));
  c.SetEmailFiles(f);
  std::remove(files.file("gone.bin").c_str());
  c.SetPlainText(Lines({"body"}));
  ASSERT_TRUE(c.OpenSync());
  EXPECT_FALSE(c.MailSync());
  // The request ends with result 500 and an error naming the file; Pos returns 0 when the text is
  // absent.
  EXPECT_EQ(c.RequestResult(), 500);
  EXPECT_NE(c.ErrorMessage().Pos("gone.bin"), 0) << c.ErrorMessage().str();
  EXPECT_TRUE(peer.All("MSG").empty());
  EXPECT_FALSE(c.Connected());  // the half-sent message is never completed
}

TEST(SmtpClient, HundredRecipientsInOneSession) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c, 100);
  c.SetPlainText(Lines({"hello"}));
  ASSERT_TRUE(c.OpenSync());
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  QJsonArray r = m["rcpt"].toArray();
  ASSERT_EQ(r.size(), 100);
  // Recipients arrive in the order they were added.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Str(r[i]), "r" + std::to_string(i) + "@x.test");
  EXPECT_TRUE(c.QuitSync());
}

// A recipient the server refuses leaves its transaction open on the server (the sender and any
// recipient it took): the next message on the same connection still goes, to its own recipients only.
TEST(SmtpClient, MessageAfterARefusedRecipientGoesToItsOwnRecipientsOnly) {
  struct Case {
    const char* what;
    std::initializer_list<const char*> refused;  // the recipients of the message that fails
  } cases[] = {{"the only recipient refused", {"bad@x.test"}},
               {"one taken, the last refused", {"r0@x.test", "bad@x.test"}}};
  // A fresh peer per case, so the messages and the command log start empty.
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    PlainMessage(k.c);
    k.c.SetPlainText(Lines({"hello"}));
    ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    k.c.SetRcptName(Lines(cs.refused));
    EXPECT_FALSE(k.c.MailSync());
    EXPECT_EQ(k.c.ErrorMessage().str(), "550 5.1.1 No such user");
    // Same session, new recipient list: only r1 may get the message, not r0 from the failed
    // transaction.
    k.c.SetRcptName(Lines({"r1@x.test"}));
    ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    QJsonArray r = m["rcpt"].toArray();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(Str(r[0]), "r1@x.test");
    // Sent step by step, the message after a refused recipient goes too.
    ASSERT_TRUE(k.c.MailFromSync()) << k.c.ErrorMessage().str();
    k.c.SetRcptName(Lines({"bad@x.test"}));
    EXPECT_FALSE(k.c.RcptToSync());
    k.c.SetRcptName(Lines({"r2@x.test"}));
    ASSERT_TRUE(k.c.MailFromSync()) << k.c.ErrorMessage().str();
    ASSERT_TRUE(k.c.RcptToSync()) << k.c.ErrorMessage().str();
    ASSERT_TRUE(k.c.DataSync()) << k.c.ErrorMessage().str();
    r = peer.Message()["rcpt"].toArray();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(Str(r[0]), "r2@x.test");
    EXPECT_TRUE(k.c.QuitSync());
  }
}

// ErrorMessage tells the failure of the request that ran last: a request that succeeds after one
// that failed leaves it empty, and a request that fails after another shows its own failure.
TEST(SmtpClient, ErrorMessageTellsTheLastRequestOnly) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  PlainMessage(k.c);
  // Every RCPT in this test names the refused recipient, so each RcptToSync fails.
  k.c.SetRcptName(Lines({"bad@x.test"}));
  // With no login asked for, OpenSync greets with HELO, which is why AUTH is refused below as not
  // ESMTP.
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
  using Call = bool (TSyncSmtpCli::*)();
  const Call mailFrom = &TSyncSmtpCli::MailFromSync, rcptTo = &TSyncSmtpCli::RcptToSync;
  const char* const refused = "550 5.1.1 No such user";
  const char* const noEsmtp = "500 ESMTP not supported.";
  struct Step {
    const char* what;
    Call call;
    bool ok;
    const char* error;
  } steps[] = {{"MAIL FROM", mailFrom, true, ""},
               {"refused RCPT", rcptTo, false, refused},
               {"RSET", &TSyncSmtpCli::RsetSync, true, ""},
               {"MAIL FROM", mailFrom, true, ""},
               {"refused RCPT", rcptTo, false, refused},
               {"AUTH after HELO", &TSyncSmtpCli::AuthSync, false, noEsmtp},
               {"HELO", &TSyncSmtpCli::HeloSync, true, ""},
               {"MAIL FROM", mailFrom, true, ""},
               {"refused RCPT", rcptTo, false, refused},
               {"QUIT", &TSyncSmtpCli::QuitSync, true, ""},
               {"AUTH when not connected", &TSyncSmtpCli::AuthSync, false, noEsmtp},
               {"QUIT when not connected", &TSyncSmtpCli::QuitSync, true, ""}};
  // The steps run in order on one client, each seeing the session state the previous one left,
  // from a fresh transaction after RSET to a closed connection after QUIT.
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ((k.c.*s.call)(), s.ok);
    EXPECT_EQ(k.c.ErrorMessage().str(), s.error);
  }
}

// A recipient written as its address followed by its name ("addr Name" or "addr (Name)") gets the
// message at that address, and the header names it so; the name is never taken for a mailbox.
TEST(SmtpClient, RecipientWrittenBeforeItsNameGetsTheMessage) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  c.SetPlainText(Lines({"hello"}));
  TStringList none;
  c.SetRcptName(none);
  // Both recipients are written address first, one followed by a bare name and one by a
  // parenthesised name.
  c.RcptNameAdd("j@x.test Joe", "k@x.test (Kay Bloggs)", "");
  c.HdrTo = "j@x.test Joe, k@x.test (Kay Bloggs)";
  c.Allow8bitChars = false;
  ASSERT_TRUE(c.OpenSync());
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  QJsonArray r = m["rcpt"].toArray();
  ASSERT_EQ(r.size(), 2);
  EXPECT_EQ(Str(r[0]), "j@x.test");
  EXPECT_EQ(Str(r[1]), "k@x.test");
  // The header is rebuilt as "Name <address>" for each recipient.
  EXPECT_EQ(Str(m["headers"].toObject()["To"]), "Joe <j@x.test>, Kay Bloggs <k@x.test>");
  EXPECT_TRUE(c.QuitSync());
}

// ---- attachments ----

TEST(SmtpClient, AttachmentsArriveByteForByteWithBaseNamesAndClosingBoundary) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  TempDir files;
  std::mt19937 rng(7);
  // Random bytes from a fixed seed, so every run sends the same files.
  std::string bin = RandomBytes(rng, 100 * 1024 + 7), exact = RandomBytes(rng, 54 * 10);
  files.write("data.bin", bin);
  files.write("r\xC3\xA9sum\xC3\xA9 \"final\".txt", "caf\xC3\xA9\n");
  files.write("exact.gif", exact);
  TStringList f;
  // Blanks around the path and the empty entry are dropped: four entries give three files.
  f.Add(" " + AnsiString(files.file("data.bin")) + " ");
  f.Add("");
  f.Add(files.file("r\xC3\xA9sum\xC3\xA9 \"final\".txt"));
  f.Add(files.file("exact.gif"));
  c.SetEmailFiles(f);
  EXPECT_EQ(c.EmailFiles()->Count(), 3);
  c.SetPlainText(Lines({".dot first in a multipart body", "second"}));
  ASSERT_TRUE(c.OpenSync());
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  EXPECT_TRUE(m["defects"].toArray().isEmpty()) << QJsonDocument(m["defects"].toArray()).toJson().toStdString();
  QJsonArray parts = m["parts"].toArray();
  ASSERT_EQ(parts.size(), 5);
  EXPECT_EQ(Str(parts[0].toObject()["type"]), "multipart/mixed");
  EXPECT_EQ(Str(parts[1].toObject()["type"]), "text/plain");
  EXPECT_EQ(Str(parts[1].toObject()["text"]).rfind(".dot first in a multipart body\r\nsecond", 0), 0u);
  // Content types follow the extension: .bin as application/octet-stream, .txt as text/plain and
  // .gif as image/gif.
  struct Want { std::string name, type, sha; } want[] = {
      {"data.bin", "application/octet-stream", Sha256(bin)},
      {"r\xC3\xA9sum\xC3\xA9 \"final\".txt", "text/plain", Sha256("caf\xC3\xA9\n")},
      {"exact.gif", "image/gif", Sha256(exact)}};
  for (int i = 0; i < 3; ++i) {
    QJsonObject p = parts[i + 2].toObject();
    EXPECT_EQ(Str(p["filename"]), want[i].name);
    EXPECT_EQ(Str(p["type"]), want[i].type);
    EXPECT_EQ(Str(p["disposition"]), "attachment");
    EXPECT_EQ(Str(p["sha256"]), want[i].sha) << want[i].name;
  }
  // No folder of the sender's machine is sent.
  std::string raw = ReadFileText(Str(m["raw"]));
  EXPECT_EQ(raw.find(files.path()), std::string::npos);
  EXPECT_LE(m["longest"].toInt(), 78);
  TStringList missing;
  missing.Add(files.file("nothing.here"));
  // A file that does not exist is refused with an SmtpException as soon as it is set.
  EXPECT_THROW(c.SetEmailFiles(missing), SmtpException);
  EXPECT_TRUE(c.QuitSync());
}

// ---- HTML mail ----

TEST(SmtpClient, HtmlMailWithTwoInlineImagesParsesBackPartByPart) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  Address(c);
  c.HdrSubject = "html";
  TempDir files;
  std::mt19937 rng(11);
  std::string img1 = RandomBytes(rng, 3000), img2 = RandomBytes(rng, 5001), doc = RandomBytes(rng, 200);
  files.write("one.jpg", img1);
  files.write("two.gif", img2);
  files.write("doc.pdf", doc);
  TStringList im;
  im.Add(files.file("one.jpg"));
  im.Add(files.file("two.gif"));
  // The images are referred to by cid:IMAGE1 and cid:IMAGE2, in the order listed.
  c.SetEmailImages(im);
  TStringList fl;
  fl.Add(files.file("doc.pdf"));
  c.SetEmailFiles(fl);
  // A 200-character run followed by " = tail ": longer than 78 characters and holding an "=".
  std::string longLine(200, 'x');
  longLine += " = tail ";
  TStringList plain = Lines({"Plain caf\xC3\xA9", ".dot", ""});
  plain.Add(longLine.c_str());
  TStringList html = Lines({"<html><body>", "<p>caf\xC3\xA9</p>", ".", "<img src=\"cid:IMAGE1\"><img src=\"cid:IMAGE2\">",
                            "</body></html>"});
  c.SetPlainText(plain);
  c.SetHtmlText(html);
  ASSERT_TRUE(c.OpenSync());
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  EXPECT_TRUE(m["defects"].toArray().isEmpty());
  EXPECT_LE(m["longest"].toInt(), 78);  // quoted-printable and Base64 lines stay short
  QJsonArray parts = m["parts"].toArray();
  // Nesting in order: related around alternative (plain, then HTML), then the two images, then the
  // attachment.
  ASSERT_EQ(parts.size(), 7);
  const char* types[] = {"multipart/related", "multipart/alternative", "text/plain", "text/html",
                         "image/jpeg",        "image/gif",             "application/octet-stream"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Str(parts[i].toObject()["type"]), types[i]) << i;
  auto text = [](const TStringList& l) {
    std::string s;
    for (int i = 0; i < l.Count(); ++i) s += l.Get(i).str() + "\r\n";
    return s;
  };
  EXPECT_EQ(Str(parts[2].toObject()["text"]), text(plain));
  EXPECT_EQ(Str(parts[2].toObject()["charset"]), "utf-8");
  EXPECT_EQ(Str(parts[3].toObject()["text"]), text(html));
  EXPECT_EQ(Str(parts[3].toObject()["charset"]), "utf-8");
  // The first listed image gets IMAGE1, matching the first img in the HTML.
  EXPECT_EQ(Str(parts[4].toObject()["cid"]), "<IMAGE1>");
  EXPECT_EQ(Str(parts[4].toObject()["disposition"]), "inline");
  EXPECT_EQ(Str(parts[4].toObject()["sha256"]), Sha256(img1));
  EXPECT_EQ(Str(parts[5].toObject()["cid"]), "<IMAGE2>");
  EXPECT_EQ(Str(parts[5].toObject()["sha256"]), Sha256(img2));
  EXPECT_EQ(Str(parts[6].toObject()["filename"]), "doc.pdf");
  EXPECT_EQ(Str(parts[6].toObject()["disposition"]), "attachment");
  EXPECT_EQ(Str(parts[6].toObject()["sha256"]), Sha256(doc));
  EXPECT_TRUE(c.QuitSync());
}

// File names with quotes, backslashes, separators, blanks and characters beyond ASCII, or that look
// like an encoded word, arrive as given (parsed back by the mail package) in a plain and an HTML
// message, and so do the bytes of each file, empty or of whole read blocks.
TEST(SmtpClient, AttachmentNamesArriveAsGiven) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  Address(c);
  TempDir files;
  std::mt19937 rng(5);
  // An empty parsed name means the name should come back unchanged; the Latin-1 byte E9 is
  // expected back as UTF-8 "é".
  struct File { std::string name, data, parsed; } fs[] = {
      {"q\"uo\\te.txt", "abc", ""},
      {"semi;colon = x.bin", "", ""},
      {"pct%20 'apos' star*.dat", RandomBytes(rng, 54 * 1024), ""},
      {std::string(70, 'n') + ".txt", "z", ""},
      {"\xE9t\xE9 latin1.bin", "1", "\xC3\xA9t\xC3\xA9 latin1.bin"},
      {"tab\tname.bin", "t", ""},
      {"=?utf-8?q?x?=.bin", "e", ""},
      {"a =?iso-8859-1?B?QQ==?= b.bin", "f", ""},
  };
  TStringList l;
  for (File& f : fs) {
    files.write(f.name, f.data);
    l.Add(AnsiString(files.file(f.name)));
    if (f.parsed.empty()) f.parsed = f.name;
  }
  c.SetEmailFiles(l);
  c.SetPlainText(Lines({"text"}));
  c.SetHtmlText(Lines({"<p>text</p>"}));
  ASSERT_TRUE(c.OpenSync());
  // The same files go in a plain and in an HTML message on one connection.
  for (TSmtpContentType type : {smtpPlainText, smtpHtml}) {
    SCOPED_TRACE(type);
    c.SetContentType(type);
    ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
    QJsonArray parts = m["parts"].toArray();
    // Files follow the container and the text in a plain message (2 parts), and related,
    // alternative, plain and HTML in an HTML one (4 parts).
    const int first = type == smtpHtml ? 4 : 2;
    ASSERT_EQ(parts.size(), first + static_cast<int>(std::size(fs)));
    for (std::size_t i = 0; i < std::size(fs); ++i) {
      QJsonObject p = parts[first + static_cast<int>(i)].toObject();
      EXPECT_EQ(Str(p["filename"]), fs[i].parsed);
      EXPECT_EQ(Str(p["sha256"]), Sha256(fs[i].data)) << fs[i].name;
    }
  }
  EXPECT_TRUE(c.QuitSync());
}

// ---- logins ----

TEST(SmtpClient, EveryMechanismLogsInWithTheExactBytes) {
  std::string longPassword(80, 'p');  // CRAM-MD5 hashes a key longer than 64 bytes
  struct Case { TSmtpAuthType type; const char* mech; std::string password; } cases[] = {
      {smtpAuthPlain, "PLAIN", "s3cret"}, {smtpAuthLogin, "LOGIN", "s3cret"},
      {smtpAuthCramMD5, "CRAM-MD5", "s3cret"}, {smtpAuthCramMD5, "CRAM-MD5", longPassword},
      {smtpAuthNtlm, "NTLM", "S3cr\xC3\xA9t"}};
  for (auto& cs : cases) {
    // The peer accepts only the user alice with this case's password.
    SmtpPeer peer({"--user", "alice", "--password", QString::fromStdString(cs.password)});
    Client k(peer.port);
    k.c.AuthType = cs.type;
    k.c.Username = "alice";
    k.c.Password = cs.password;
    EXPECT_TRUE(k.c.OpenSync()) << cs.mech << " " << k.c.ErrorMessage().str();
    // The peer's log line for this mechanism must say the login succeeded.
    EXPECT_EQ(peer.Next("AUTH " + std::string(cs.mech) + " "), "ok") << cs.mech;
    // The password never shows, in clear or in Base64.
    EXPECT_EQ(k.display.find(cs.password), std::string::npos) << cs.mech;
    EXPECT_EQ(k.display.find(Base64Encode(cs.password).str()), std::string::npos) << cs.mech;
    // The display shows four asterisks where the password would be.
    EXPECT_NE(k.display.find("****"), std::string::npos) << cs.mech;
    k.c.QuitSync();
  }
}

// A wrong password gets 535, and the peer records the attempt as bad.
TEST(SmtpClient, WrongPasswordFails) {
  SmtpPeer peer;
  Client k(peer.port);
  k.c.AuthType = smtpAuthLogin;
  k.c.Username = "user";
  k.c.Password = "wrong";
  EXPECT_FALSE(k.c.OpenSync());
  EXPECT_EQ(k.c.StatusCode(), 535);
  EXPECT_EQ(peer.Next("AUTH LOGIN "), "bad");
}

// Preference runs NTLM, CRAM-MD5, LOGIN, PLAIN among those offered; a mechanism in the refuse list
// is answered 504 and the next one is tried. With NTLM and CRAM-MD5 refused, the client tries
// NTLM, then CRAM-MD5, then logs in with LOGIN.
TEST(SmtpClient, AutoSelectionTakesTheStrongestAndFallsBackOn504) {
  struct Case { const char* offered; const char* refused; std::vector<std::string> tried; } cases[] = {
      {"PLAIN,LOGIN,CRAM-MD5,NTLM", "", {"NTLM"}},
      {"PLAIN,LOGIN,CRAM-MD5", "", {"CRAM-MD5"}},
      {"PLAIN,LOGIN,CRAM-MD5,NTLM", "NTLM,CRAM-MD5", {"NTLM", "CRAM-MD5", "LOGIN"}},
      {"PLAIN,LOGIN,CRAM-MD5,NTLM", "NTLM,CRAM-MD5,LOGIN", {"NTLM", "CRAM-MD5", "LOGIN", "PLAIN"}},
  };
  for (auto& cs : cases) {
    SmtpPeer peer({"--mechs", cs.offered, "--refuse504", cs.refused});
    Client k(peer.port);
    k.c.AuthType = smtpAuthAutoSelect;
    k.c.Username = "user";
    k.c.Password = "secret";
    EXPECT_TRUE(k.c.OpenSync()) << cs.offered << " " << k.c.ErrorMessage().str();
    // The last mechanism tried is the one that logged in.
    EXPECT_EQ(peer.Next("AUTH " + cs.tried.back() + " "), "ok") << cs.offered;
    std::vector<std::string> tried;
    // "CMD AUTH " is nine characters long, so substr(9) leaves the mechanism name.
    for (auto& l : peer.All("CMD AUTH ")) tried.push_back(l.substr(9));
    EXPECT_EQ(tried, cs.tried) << cs.offered;
    k.c.QuitSync();
  }
}

// With a login asked for and EHLO answered 502, OpenSync fails with that reply and sends neither
// HELO nor AUTH.
TEST(SmtpClient, RefusedEhloWithLoginAskedForFailsWithoutHelo) {
  SmtpPeer peer({"--mode", "ehlo-refused"});
  Client k(peer.port);
  k.c.AuthType = smtpAuthPlain;
  k.c.Username = "user";
  k.c.Password = "secret";
  EXPECT_FALSE(k.c.OpenSync());
  EXPECT_EQ(k.c.StatusCode(), 502);
  EXPECT_TRUE(k.c.ErrorMessage().str().rfind("502", 0) == 0) << k.c.ErrorMessage().str();
  EXPECT_TRUE(peer.All("CMD HELO").empty());
  EXPECT_TRUE(peer.All("CMD AUTH").empty());
}

TEST(SmtpClient, AuthAfterHeloIsRefused) {
  SmtpPeer peer;
  Client k(peer.port);
  ASSERT_TRUE(k.c.OpenSync());  // HELO only
  k.c.AuthType = smtpAuthPlain;
  EXPECT_FALSE(k.c.AuthSync());
  EXPECT_EQ(k.c.ErrorMessage().str(), "500 ESMTP not supported.");
}

// ---- wrapping, folding and the caller's own header ----

TEST(SmtpClient, WrappedTextFoldedHeadersAndOwnHeaderParseBack) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  ASSERT_TRUE(c.OpenSync());
  std::string words;
  // Forty words joined by single blanks: one line far beyond 78 characters.
  for (int i = 0; i < 40; ++i) words += (i ? " word" : "word") + std::to_string(i);
  std::string to;
  for (int i = 0; i < 6; ++i) to += (i ? ", " : "") + std::string("Name ") + std::to_string(i) + " <n" + std::to_string(i) + "@x.test>";
  c.DefaultEncoding = smtpEnc7bit;
  // Long body line and long address header: one line each unless wrapped or folded.
  for (bool on : {false, true}) {
    // Both settings off first, then both on, on the same connection.
    c.WrapMessageText = on;
    c.FoldHeaders = on;
    c.HdrTo = to.c_str();
    c.SetPlainText(Lines({words.c_str()}));
    ASSERT_TRUE(c.MailSync()) << on << " " << c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    // Folding must not change the header value the parser reads.
    EXPECT_EQ(Str(m["headers"].toObject()["To"]), to) << on;
    std::string text = Str(m["parts"].toArray()[0].toObject()["text"]);
    if (on) {
      EXPECT_LE(m["longest"].toInt(), 78);
      EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3);
      // Only the breaks were added: joined again, the words are all there in order.
      std::string joined;
      // Splits at each CRLF, drops empty pieces and joins the rest with one blank: "a b\r\nc\r\n"
      // gives "a b c".
      for (std::size_t p = 0, e; p < text.size(); p = e + 2) {
        e = text.find("\r\n", p);
        if (e == std::string::npos) e = text.size();
        if (e > p) joined += (joined.empty() ? "" : " ") + text.substr(p, e - p);
      }
      EXPECT_EQ(joined, words);
    } else {
      // Not wrapped, the body line stays as one line of over 200 characters.
      EXPECT_GT(m["longest"].toInt(), 200);
      EXPECT_EQ(text, words + "\r\n");
    }
  }
  // The caller's body lines carry the whole header.
  c.WrapMessageText = false;
  c.FoldHeaders = false;
  // With OwnHeaders, the lines before the empty line become the header, and the client adds no
  // Message-ID of its own.
  c.OwnHeaders = true;
  c.SetPlainText(Lines({"From: Own <own@x.test>", "Subject: mine", "", "own body"}));
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  QJsonObject h = m["headers"].toObject();
  EXPECT_EQ(Str(h["Subject"]), "mine");
  EXPECT_EQ(Str(h["From"]), "Own <own@x.test>");
  EXPECT_FALSE(h.contains("Message-ID"));
  EXPECT_EQ(Str(m["parts"].toArray()[0].toObject()["text"]), "own body\r\n");
  EXPECT_TRUE(c.QuitSync());
}

// The encoded words of a raw message header, as they stand.
std::vector<std::string> EncodedWords(const std::string& raw) {
  std::vector<std::string> words;
  // Only the header is scanned: everything up to the first empty line.
  const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  // For "=?utf-8?q?x?=", p is 0 and q is 7; the search for "?=" starts at 10 and finds 11, so the
  // word is all 13 characters.
  for (std::size_t p = head.find("=?"); p != std::string::npos; p = head.find("=?", p)) {
    std::size_t q = head.find('?', p + 2);          // after the charset
    std::size_t e = head.find("?=", q + 3);         // after the encoding letter and its "?"
    // An unterminated word ends the scan.
    if (q == std::string::npos || e == std::string::npos) break;
    words.push_back(head.substr(p, e + 2 - p));
    p = e + 2;
  }
  return words;
}

// A long subject and long display names beyond ASCII arrive whole, folded or not: encoded words of
// at most 75 characters that Python's email package reads back to the very text, no header line
// longer than 998 characters.
TEST(SmtpClient, LongSubjectAndNamesBeyondAsciiArriveWhole) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  PlainMessage(c);
  ASSERT_TRUE(c.OpenSync()) << c.ErrorMessage().str();
  // One greeting with several two-byte UTF-8 characters, repeated below to make long text.
  const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e \xC3\xA0 tous les \xC3\xA9l\xC3\xA8ves";
  auto repeat = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + greeting;
    return s;
  };
  // Twenty greetings, three greetings cut to 71 bytes, and a short word.
  const std::string subjects[] = {repeat(20), repeat(3).substr(0, 71), "Caf\xC3\xA9"};
  const std::string from = repeat(4) + " <sender@x.test>";
  std::string to;
  // Eight recipients, each with a two-greeting display name.
  for (int i = 0; i < 8; ++i) to += (i ? ", " : "") + repeat(2) + " " + std::to_string(i) + " <n" + std::to_string(i) + "@x.test>";
  for (bool fold : {false, true}) {
    for (TSmtpDefaultEncoding enc : {smtpEnc7bit, smtpEncBase64}) {
      for (const std::string& subject : subjects) {
        // Every combination of folding, body encoding and subject runs on the one connection.
        SCOPED_TRACE(std::to_string(fold) + " " + std::to_string(enc) + " " + subject);
        c.FoldHeaders = fold;
        c.DefaultEncoding = enc;
        c.HdrSubject = subject.c_str();
        c.HdrFrom = from.c_str();
        c.HdrTo = to.c_str();
        c.SetPlainText(Lines({"body"}));
        ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
        QJsonObject m = peer.Message();
        QJsonObject h = m["headers"].toObject();
        EXPECT_EQ(Str(h["Subject"]), subject);
        EXPECT_EQ(Str(h["From"]), from);
        EXPECT_EQ(Str(h["To"]), to);
        EXPECT_TRUE(m["defects"].toArray().isEmpty());
        EXPECT_LE(m["longest"].toInt(), 998);
        std::vector<std::string> words = EncodedWords(ReadFileText(Str(m["raw"])));
        EXPECT_GT(words.size(), 3u);
        // Each encoded word must stay within 75 characters.
        for (const std::string& w : words) EXPECT_LE(w.size(), 75u) << w;
      }
    }
  }
  EXPECT_TRUE(c.QuitSync());
}

// Header text that reads like an encoded word ("=?charset?q?text?=") arrives as it was typed: a
// reader would decode it, so it goes encoded itself, in the subject and in display names, whatever
// the header settings.
TEST(SmtpClient, HeaderTextThatLooksEncodedArrivesAsTyped) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  PlainMessage(k.c);
  k.c.SetPlainText(Lines({"body"}));
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
  // Plain text that only looks like an encoded word.
  const std::string subject = "Price =?utf-8?q?x?= list";
  // Every pairing of the 8-bit setting and folding.
  for (bool allow8bit : {true, false}) {
    for (bool fold : {false, true}) {
      SCOPED_TRACE(std::to_string(allow8bit) + " " + std::to_string(fold));
      k.c.Allow8bitChars = allow8bit;
      k.c.FoldHeaders = fold;
      k.c.HdrSubject = subject.c_str();
      k.c.HdrFrom = "Price =?utf-8?q?x?= list <sender@x.test>";
      // The quoted display name is expected back without its quotes, with the encoded-looking text
      // left undecoded.
      k.c.HdrTo = "\"=?iso-8859-1?q?Jos=E9?=\" <rcpt@x.test>, plain@x.test";
      ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
      QJsonObject m = peer.Message();
      QJsonObject h = m["headers"].toObject();
      EXPECT_EQ(Str(h["Subject"]), subject);
      EXPECT_EQ(Str(h["From"]), "Price =?utf-8?q?x?= list <sender@x.test>");
      EXPECT_EQ(Str(h["To"]), "=?iso-8859-1?q?Jos=E9?= <rcpt@x.test>, plain@x.test");
      EXPECT_TRUE(m["defects"].toArray().isEmpty());
    }
  }
  EXPECT_TRUE(k.c.QuitSync());
}

// A subject holding a word too long for a mail line (a long link, a token) arrives whole: it goes as
// encoded words, which the line may be folded between, instead of being refused by the server.
TEST(SmtpClient, SubjectWithAWordLongerThanAMailLineArrivesWhole) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  PlainMessage(k.c);
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
  // Three thousand letters without a blank, a link holding 1500 letters, and short words for
  // comparison.
  const std::string subjects[] = {std::string(3000, 'x'), "see https://x.test/" + std::string(1500, 'a') + " now",
                                  "short words around a short one"};
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject.substr(0, 40));
    k.c.HdrSubject = subject.c_str();
    ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    EXPECT_EQ(Str(m["headers"].toObject()["Subject"]), subject);
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
    EXPECT_LE(m["longest"].toInt(), 998);
  }
  EXPECT_TRUE(k.c.QuitSync());
}

// An address header listing more addresses than one mail line holds (commas without blanks, as a
// program joins them, or the list the client rebuilds when names are encoded) arrives whole: it is
// folded between its addresses instead of being refused by the server as one over-long line.
TEST(SmtpClient, LongAddressListsArriveWhole) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  PlainMessage(k.c);
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
  struct Case {
    const char* what;
    bool named, blanks, allow8bit, fold;
  } cases[] = {{"joined by commas", false, false, true, false},
               {"joined by commas and blanks, names encoded", false, true, false, false},
               {"with names, names encoded", true, true, false, false},
               {"joined by commas, folded", false, false, true, true}};
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    std::string list, parsed;
    // Eighty entries of about 24 characters each give well over 998 characters on one line.
    for (int i = 0; i < 80; ++i) {
      std::string addr = "recipient" + std::to_string(i) + "@example.test";
      std::string item = cs.named ? "Name " + std::to_string(i) + " <" + addr + ">" : addr;
      // Joined as the case says, by "," or by ", ".
      list += (i ? (cs.blanks ? ", " : ",") : "") + item;
      // The parser always reports the list joined by ", ".
      parsed += (i ? ", " : "") + item;
    }
    k.c.Allow8bitChars = cs.allow8bit;
    k.c.FoldHeaders = cs.fold;
    k.c.HdrTo = list.c_str();
    k.c.HdrCc = list.c_str();
    ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    EXPECT_EQ(Str(m["headers"].toObject()["To"]), parsed);
    EXPECT_EQ(Str(m["headers"].toObject()["Cc"]), parsed);
    EXPECT_TRUE(m["defects"].toArray().isEmpty());
    EXPECT_LE(m["longest"].toInt(), 998);
  }
  EXPECT_TRUE(k.c.QuitSync());
}

// Text lines longer than a mail line may be: a plain text goes as quoted-printable instead of being
// refused by the server, and an HTML text line arrives whole however long it is.
TEST(SmtpClient, VeryLongTextLinesArriveWhole) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  ASSERT_TRUE(c.OpenSync());
  // 998 characters may still go as they are; 5000 may not.
  const std::string fits(998, 'f'), tooLong(5000, 'z');
  auto text = [](const TStringList& l) {
    std::string s;
    for (int i = 0; i < l.Count(); ++i) s += l.Get(i).str() + "\r\n";
    return s;
  };
  // Every setting turns the 5000-character line into quoted-printable, even 8bit and wrapping. The
  // line that fits gets no encoding check (its cte is empty).
  struct Case { TSmtpDefaultEncoding enc; bool allow8bit, wrap; const std::string* line; const char* cte; } cases[] = {
      {smtpEnc7bit, true, false, &tooLong, "quoted-printable"}, {smtpEnc8bit, true, false, &tooLong, "quoted-printable"},
      {smtpEnc7bit, false, false, &tooLong, "quoted-printable"}, {smtpEnc7bit, true, true, &tooLong, "quoted-printable"},
      {smtpEnc7bit, true, false, &fits, ""}};
  for (auto& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.enc) + " " + std::to_string(cs.wrap) + " " + std::to_string(cs.line->size()));
    // Reset each round: plain content type and the usual addresses.
    PlainMessage(c);
    c.DefaultEncoding = cs.enc;
    c.Allow8bitChars = cs.allow8bit;
    c.WrapMessageText = cs.wrap;
    TStringList body = Lines({".dot", "caf\xC3\xA9"});
    body.Add(cs.line->c_str());
    body.Add("tail");
    c.SetPlainText(body);
    ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
    QJsonObject m = peer.Message();
    QJsonObject p = m["parts"].toArray()[0].toObject();
    // Compared by hash, so any byte lost or changed in the long text shows.
    EXPECT_EQ(Str(p["sha256"]), Sha256(text(body)));
    if (*cs.cte) {
      EXPECT_EQ(Str(p["cte"]), cs.cte);
    }
    EXPECT_LE(m["longest"].toInt(), 998);
  }
  c.WrapMessageText = false;
  Address(c);
  c.SetContentType(smtpHtml);
  TStringList html = Lines({"<html><body>"});
  std::string huge;
  // Grows the line until it holds at least 150000 bytes, all on one line.
  for (int i = 0; huge.size() < 150000; ++i) huge += "<p>" + std::to_string(i) + ".caf\xC3\xA9 = x</p>";
  html.Add(huge.c_str());
  html.Add("</body></html>");
  c.SetPlainText(Lines({"plain"}));
  c.SetHtmlText(html);
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  QJsonObject p = m["parts"].toArray()[3].toObject();
  EXPECT_EQ(Str(p["type"]), "text/html");
  // The parsed size equals the text, CRLFs included, so nothing was lost or added.
  EXPECT_EQ(p["size"].toInt(), static_cast<int>(text(html).size()));
  EXPECT_EQ(Str(p["sha256"]), Sha256(text(html)));
  // Every line, the HTML included, stays within 78 characters, so the huge line went encoded.
  EXPECT_LE(m["longest"].toInt(), 78);
  EXPECT_TRUE(c.QuitSync());
}

// ---- hostile servers ----

TEST(SmtpClient, DropAfterDataIsAnErrorNotASentMessage) {
  // The peer closes the connection after answering DATA with 354.
  SmtpPeer peer({"--mode", "drop-after-354"});
  Client k(peer.port);
  PlainMessage(k.c);
  k.c.SetPlainText(Lines({"hello"}));
  ASSERT_TRUE(k.c.OpenSync());
  EXPECT_FALSE(k.c.MailSync());
  EXPECT_EQ(k.c.RequestResult(), 10004);
  EXPECT_FALSE(k.c.Connected());
  // The finished-request record reaches k.done only when messages are processed.
  ProcessMessages();
  ASSERT_FALSE(k.done.empty());
  // The failed request is recorded as the mail request, with the same result.
  EXPECT_EQ(k.done.back().first, smtpMail);
  EXPECT_EQ(k.done.back().second, 10004);
  // No message reached the peer.
  EXPECT_TRUE(peer.All("MSG").empty());
}

TEST(SmtpClient, QuitThatIsNeverAnsweredEndsAfterItsTimeOut) {
  SmtpPeer peer({"--mode", "no-quit-reply"});
  Client k(peer.port);
  // One second for QUIT; the 15 s bound leaves room for a slow machine.
  k.c.QuitTimeout = 1;
  ASSERT_TRUE(k.c.OpenSync());
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(k.c.QuitSync());
  EXPECT_LT(t.elapsed(), 15000);
  EXPECT_EQ(k.c.ErrorMessage().str(), "426 Timeout");
  EXPECT_FALSE(k.c.Connected());
  // After the time-out the client is ready again, not left waiting.
  EXPECT_EQ(k.c.State(), smtpReady);
}

TEST(SmtpClient, BannerOtherThan220ClosesAndReportsIt) {
  SmtpPeer peer({"--mode", "banner554"});
  Client k(peer.port);
  EXPECT_FALSE(k.c.ConnectSync());
  EXPECT_EQ(k.c.RequestResult(), 10004);
  EXPECT_EQ(k.c.ErrorMessage().str(), "554 really");
  EXPECT_NE(k.display.find("< 554-go away"), std::string::npos);
}

TEST(SmtpClient, BlockingOpenAgainstASilentServerTimesOut) {
  // The peer in this mode sends nothing, so only the one-second time-out ends OpenSync.
  SmtpPeer peer({"--mode", "silent"});
  Client k(peer.port);
  k.c.Timeout = 1;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(k.c.OpenSync());
  EXPECT_LT(t.elapsed(), 15000);
  EXPECT_EQ(k.c.ErrorMessage().str(), "426 Timeout");
  EXPECT_EQ(k.c.StatusCode(), 426);
  EXPECT_EQ(k.c.State(), smtpReady);
}

// A time-out of many days (the most an int holds, or a month), for the blocking calls and for QUIT,
// lets them wait as long as they need: it does not wrap round into one that has already passed.
TEST(SmtpClient, VeryLongTimeOutDoesNotEndTheCallsAtOnce) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  // INT_MAX seconds, thirty days and a third value; with each, OpenSync, MailSync and QuitSync
  // must still succeed.
  for (int secs : {INT_MAX, 30 * 24 * 3600, 2147484}) {
    SCOPED_TRACE(secs);
    // A new client for each round, against the same peer.
    Client k(peer.port);
    PlainMessage(k.c);
    k.c.Timeout = secs;
    k.c.QuitTimeout = secs;
    EXPECT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

TEST(SmtpClient, ConnectionRefusedIsReported) {
  // FreeTcpPort gives a port nobody listens on, so the connect is refused.
  Client k(FreeTcpPort());
  EXPECT_FALSE(k.c.OpenSync());
  EXPECT_NE(k.c.RequestResult(), 0);
  EXPECT_FALSE(k.c.ErrorMessage().IsEmpty());
}

// ---- refused text ----

TEST(SmtpClient, LineBreaksInHeaderOrAddressAreRefusedBeforeAnythingIsSent) {
  SmtpPeer peer;
  Client k(peer.port);
  ASSERT_TRUE(k.c.OpenSync());
  // Each case puts CR, LF or NUL into one field: the subject, the envelope sender, a recipient,
  // the To header (ten bytes with a NUL inside) or the HTML charset.
  struct Case { const char* what; std::function<void(THtmlSmtpCli&)> set; } cases[] = {
      {"subject", [](THtmlSmtpCli& c) { c.HdrSubject = "hi\r\nBcc: victim@x.test"; }},
      {"from", [](THtmlSmtpCli& c) { c.FromName = "a@x.test>\r\nRCPT TO:<victim@x.test"; }},
      {"rcpt", [](THtmlSmtpCli& c) { TStringList r; r.Add("b@x.test\nDATA"); c.SetRcptName(r); }},
      {"header", [](THtmlSmtpCli& c) { c.HdrTo = AnsiString(std::string("a@x.test\0b", 10)); }},
      {"html charset", [](THtmlSmtpCli& c) {
         c.SetContentType(smtpHtml);
         c.HtmlCharSet = "utf-8\"\r\nBcc: victim@x.test";
       }},
  };
  // Every round restores good values first, so that only the case's own field is bad.
  for (auto& cs : cases) {
    Address(k.c);
    k.c.HdrSubject = "fine";
    k.c.SetContentType(smtpPlainText);
    k.c.HtmlCharSet = "iso-8859-1";
    cs.set(k.c);
    EXPECT_FALSE(k.c.MailSync()) << cs.what;
    EXPECT_NE(k.c.ErrorMessage().Pos("line break or NUL"), 0) << cs.what << ": " << k.c.ErrorMessage().str();
    // The refusal leaves the client ready, not in the middle of a request.
    EXPECT_EQ(k.c.State(), smtpReady);
  }
  // None of the refused messages reached MAIL FROM.
  EXPECT_TRUE(peer.All("CMD MAIL").empty());
  // The session is still good for a proper message.
  Address(k.c);
  k.c.HdrSubject = "fine";
  k.c.HtmlCharSet = "iso-8859-1";
  EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
  EXPECT_FALSE(peer.Message().isEmpty());
  k.c.QuitSync();
}

// A message without recipients is refused before MAIL FROM goes, so that the server holds no
// transaction open: once recipients are given, the same session sends the message.
TEST(SmtpClient, MailWithoutRecipientsIsRefusedBeforeAnythingIsSent) {
  SmtpPeer peer;
  Client k(peer.port);
  PlainMessage(k.c);
  TStringList none;
  k.c.SetRcptName(none);
  ASSERT_TRUE(k.c.OpenSync());
  // The asynchronous Mail throws at once; MailSync reports the same refusal as a false result with
  // an error text.
  EXPECT_THROW(k.c.Mail(), SmtpException);
  EXPECT_EQ(k.c.State(), smtpReady);
  EXPECT_FALSE(k.c.MailSync());
  EXPECT_EQ(k.c.ErrorMessage().str(), "RcptName list is empty");
  // The connection stays open, so the session can go on.
  EXPECT_TRUE(k.c.Connected());
  Address(k.c);
  ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
  EXPECT_EQ(Str(peer.Message()["rcpt"].toArray()[0]), "r0@x.test");
  // Exactly one MAIL FROM for the whole session: the one with recipients.
  EXPECT_EQ(peer.All("CMD MAIL").size(), 1u);
  EXPECT_TRUE(k.c.QuitSync());
}

// ---- the message in a file ----

TEST(SmtpClient, CopyToFileHoldsWhatWentOnTheWire) {
  SmtpPeer peer;
  Client k(peer.port);
  PlainMessage(k.c);
  k.c.SetPlainText(Lines({".a", "b", "."}));
  TempDir d;
  // The message is both sent and written to the output file.
  k.c.SendMode = smtpCopyToStream;
  k.c.SetOutputFile(d.file("copy.eml"));
  ASSERT_TRUE(k.c.OpenSync());
  ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  std::string file = ReadFileText(d.file("copy.eml"));
  // The server removes the dot-stuffing; put it back to compare with the file.
  std::string raw = ReadFileText(Str(m["raw"])), stuffed;
  // Each line, the last included, gets CRLF, and a line starting with "." gets another dot, so
  // ".a" becomes "..a".
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t e = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    stuffed += (line.rfind(".", 0) == 0 ? "." : "") + line + "\r\n";
    pos = e == std::string::npos ? raw.size() : e + 2;
  }
  EXPECT_EQ(file, stuffed);
  // The file holds ".a" and "." with their dots doubled, as they went on the wire.
  EXPECT_NE(file.find("\r\n..a\r\nb\r\n..\r\n"), std::string::npos);
  k.c.QuitSync();
}

TEST(SmtpClient, SendToFileWritesTheMessageAndEndsTheRequest) {
  // No server listens here, since sending to a file needs none.
  Client k(FreeTcpPort());
  PlainMessage(k.c);
  k.c.SetPlainText(Lines({"x", ".y"}));
  TempDir d;
  EXPECT_THROW(k.c.SendToFile(d.file("m.eml")), Exception);  // not in smtpToStream mode
  k.c.SendMode = smtpToStream;
  // An empty file name is refused.
  EXPECT_THROW(k.c.SendToFile(""), Exception);
  k.c.SendToFile(d.file("m.eml"));
  // The request runs on after SendToFile returns; WaitUntilReady blocks until it ends.
  EXPECT_TRUE(k.c.WaitUntilReady());
  ProcessMessages();
  // One completion, of the DATA request, with result 0.
  ASSERT_EQ(k.done.size(), 1u);
  EXPECT_EQ(k.done[0].first, smtpData);
  EXPECT_EQ(k.done[0].second, 0);
  std::string file = ReadFileText(d.file("m.eml"));
  EXPECT_NE(file.find("\r\n\r\nx\r\n..y\r\n"), std::string::npos);
  // With no subject set, the header line is still written, empty.
  EXPECT_NE(file.find("Subject: \r\n"), std::string::npos);
}

TEST(SmtpClient, RequestsAreRefusedWhenNotReadyOrNotConnected) {
  Client k(FreeTcpPort());
  // Helo and Data throw when not connected.
  EXPECT_THROW(k.c.Helo(), SmtpException);
  EXPECT_THROW(k.c.Data(), SmtpException);
  k.c.Quit();  // not connected: ends at once, reported later
  EXPECT_EQ(k.c.State(), smtpReady);
  // The completion of Quit arrives only when messages are processed.
  EXPECT_TRUE(k.done.empty());
  ProcessMessages();
  ASSERT_EQ(k.done.size(), 1u);
  EXPECT_EQ(k.done[0].first, smtpQuit);
  EXPECT_EQ(k.done[0].second, 0);
  EXPECT_EQ(TCustomSmtpClient::SmtpRqTypeToStr(smtpRcptTo).str(), "RCPT TO");
  // A value outside the request types gets "Unknown".
  EXPECT_EQ(TCustomSmtpClient::SmtpRqTypeToStr(static_cast<TSmtpRequest>(99)).str(), "Unknown");
}

}  // namespace
