/*
 * Feeds the SMTP data phase one line at a time. PrepareEMail picks the body's transfer encoding
 * and, when files are attached, queues a multipart preamble in FPrepared, and TriggerHeaderLine
 * rewrites the Content-Type header to match. TriggerGetData drains FPrepared first, then the
 * message text, then lines from OnGetData, then the attachments, whose part headers
 * NextAttachmentLine also queues in FPrepared ahead of their Base64 blocks. FItemIdx,
 * FEncodingFile and FStream track the attachment in progress across calls, and EndAttachment
 * releases its stream.
 */
#include "netclients/smtp/SmtpCli.h"

#include "netclients/Mimeutil.h"
#include "netclients/codec/CodecText.h"

#include <algorithm>

#include <cstring>
#include <ctime>

namespace {
// Lines taken from FPrepared at the start of TriggerGetData are cut to this length.
constexpr int kPreparedLineMax = 99000;

bool StartsWithText(const AnsiString& Line, const char* Prefix) {
  // The comparison ignores case, and only the first strlen(Prefix) characters of Line take part.
  return CompareText(Line.SubString(1, static_cast<int>(std::strlen(Prefix))), Prefix) == 0;
}

// The wire lines of a text line with the 7bit and 8bit encodings: the line itself, or its pieces
// wrapped at 76 columns when asked.
void PlainWireLines(const AnsiString& Line, bool Wrap, std::deque<AnsiString>& Out) {
  if (!Wrap || Line.Length() <= 76) {
    Out.push_back(Line);
    return;
  }
  const TSysCharSet breaks{'\t', ' ', ',', '-', '.'};
  // NetWrapTextEx takes p as a 1-based position and moves it past each piece it returns; TrimRight
  // drops the blanks left at a break.
  int p = 1;
  while (p <= Line.Length()) Out.push_back(NetWrapTextEx(Line, "\r\n", breaks, 76, TSysCharSet(), p).TrimRight());
}

// True when every line of the text can go as it stands (7bit or 8bit): no wire line longer than 998
// characters, the most a mail line may hold, which servers refuse.
bool FitsPlainLines(const TStrings& Lines, bool Wrap) {
  constexpr int kMaxWireLine = 998;
  for (int i = 0; i < Lines.Count(); ++i) {
    const AnsiString& l = Lines.Get(i);
    if (l.Length() <= kMaxWireLine) continue;
    // Only wrapping can shorten a line; the pieces are still checked, since a run with no break
    // character stays whole.
    if (!Wrap) return false;
    std::deque<AnsiString> pieces;
    PlainWireLines(l, true, pieces);
    for (const AnsiString& piece : pieces)
      if (piece.Length() > kMaxWireLine) return false;
  }
  return true;
}
}  // namespace

TSmtpCli::TSmtpCli(TComponent* Owner) : TCustomSmtpClient(Owner), FEmailFiles(std::make_unique<TStringList>()) {}

TSmtpCli::~TSmtpCli() { EndFileEncBase64(FStream); }

void TSmtpCli::SetFileList(TStrings& To, const TStrings& From) {
  TStringList checked;
  for (int i = 0; i < From.Count(); ++i) {
    AnsiString name = From.Get(i).Trim();
    if (name.IsEmpty()) continue;
    // Throws before To is touched, so a list with a missing file leaves the old list in place.
    if (!FileExists(name)) throw SmtpException("File not found '" + name + "'");
    checked.Add(name);
  }
  To.Clear();
  To.AddStrings(checked);
}

void TSmtpCli::SetEmailFiles(const TStrings& Value) { SetFileList(*FEmailFiles, Value); }

void TSmtpCli::TriggerAttachContentType(int FileNumber, const AnsiString& FileName, AnsiString& ContentType) {
  if (OnAttachContentType) OnAttachContentType(this, FileNumber, FileName, ContentType);
}

void TSmtpCli::TriggerAttachHeader(int FileNumber, const AnsiString& FileName, TStrings& HdrLines) {
  if (OnAttachHeader) OnAttachHeader(this, FileNumber, FileName, HdrLines);
}

void TSmtpCli::CheckMessageTexts() {
  TCustomSmtpClient::CheckMessageTexts();
  SmtpCheckLineText("CharSet", CharSet);
}

void TSmtpCli::PrepareBody() { PrepareEMail(); }

void TSmtpCli::PrepareEMail() {
  FInMessageText = true;
  FItemIdx = 0;
  FBodyLine = 0;
  // Closes any stream left from an earlier message before the state is reset.
  EndAttachment();
  FEncoding = DefaultEncoding;
  const TStrings& lines = MessageTextLines();
  FMsgText = lines.Count() ? lines.Text() : AnsiString();
  FMsgPos = 0;
  FMsgLineIdx = 0;
  FWrapped.clear();
  if (!FMsgText.IsEmpty() && (FEncoding == smtpEnc7bit || FEncoding == smtpEnc8bit) && NeedsEncoding(FMsgText)) {
    // 8-bit text is never labelled 7bit: it goes as 8bit when allowed, else quoted-printable.
    FEncoding = Allow8bitChars ? smtpEnc8bit : smtpEncQuotedPrintable;
  }
  // A line too long for the wire goes as quoted-printable, which breaks it with soft breaks.
  if ((FEncoding == smtpEnc7bit || FEncoding == smtpEnc8bit) && !FitsPlainLines(lines, WrapMessageText))
    FEncoding = smtpEncQuotedPrintable;
  FBodyCharSet = SmtpCharSetFor(FMsgText, CharSet);
  // Quoted-printable encodes the text's line ends; its last one is the line end of the last wire line.
  if (FEncoding == smtpEncQuotedPrintable && FMsgText.Length() >= 2 && FMsgText.str().ends_with("\r\n"))
    FMsgText.SetLength(FMsgText.Length() - 2);
  // A text of one empty line leaves nothing to encode: its wire line is queued as it is.
  const bool oneEmptyLine = FEncoding == smtpEncQuotedPrintable && lines.Count() > 0 && FMsgText.IsEmpty();
  FPrepared.clear();
  FItems.clear();
  // Attachments are numbered from 1; the number reaches the events and the Content-ID or X-File-ID
  // header.
  for (int i = 0; i < FEmailFiles->Count(); ++i) FItems.push_back({FEmailFiles->Get(i), false, i + 1});
  if (FItems.empty()) {
    // Without attachments there is no boundary, so TriggerHeaderLine leaves Content-Type as it is
    // and appends the encoding header after a text one.
    FBoundary = AnsiString();
    if (oneEmptyLine) FPrepared.push_back("");
    return;
  }
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%m%d%y%H%M", &tm);
  // The boundary carries the local time down to the minute.
  FBoundary = AnsiString("= Multipart Boundary ") + buf;
  FPrepared.push_back("This is a multipart MIME message.");
  FPrepared.push_back("");
  FPrepared.push_back("--" + FBoundary);
  FPrepared.push_back("Content-Type: " + ContentTypeText() + "; charset=\"" + FBodyCharSet + "\"");
  FPrepared.push_back(AnsiString("Content-Transfer-Encoding: ") + SmtpDefEncArray[FEncoding]);
  // The blank line ends the first part's headers; the message text follows once FPrepared is
  // drained.
  FPrepared.push_back("");
  if (oneEmptyLine) FPrepared.push_back("");
}

void TSmtpCli::TriggerHeaderLine(AnsiString& Line) {
  if (!FBoundary.IsEmpty()) {
    // With attachments any Content-Type header becomes multipart/mixed, folded onto a tab-indented
    // line that names the boundary.
    if (StartsWithText(Line, "Content-Type:"))
      Line = "Content-Type: multipart/mixed;\r\n\tboundary=\"" + FBoundary + "\"";
  } else if (StartsWithText(Line, "Content-Type: text") && FEncoding != smtpEnc7bit) {
    // 7bit is the MIME default when no encoding header is given, so only other encodings add one.
    Line += AnsiString("\r\nContent-Transfer-Encoding: ") + SmtpDefEncArray[FEncoding];
  }
  TCustomSmtpClient::TriggerHeaderLine(Line);
}

void TSmtpCli::DoGetMsgTextLine(std::size_t& Pos, const AnsiString& Text, AnsiString& Line) {
  switch (FEncoding) {
    case smtpEncQuotedPrintable: {
      // Pos is a 0-based offset into Text while the encoders take a 1-based position, hence the +1
      // and -1; each call returns the next encoded line.
      int p = static_cast<int>(Pos) + 1;
      Line = StrEncodeQPEx(Text, 75, TSysCharSet(), true, p, false);
      Pos = static_cast<std::size_t>(p - 1);
      return;
    }
    case smtpEncBase64: {
      int p = static_cast<int>(Pos) + 1;
      Line = Base64EncodeEx(Text, 76, p);
      Pos = static_cast<std::size_t>(p - 1);
      return;
    }
    default: {
      // The text's own lines, as they are; wrapped at 76 columns when asked.
      if (FWrapped.empty()) PlainWireLines(MessageTextLines().Get(FMsgLineIdx++), WrapMessageText, FWrapped);
      Line = FWrapped.front();
      FWrapped.pop_front();
      // After the last piece of the last line Pos jumps to Text's end, which stops TriggerGetData
      // calling here.
      if (FWrapped.empty() && FMsgLineIdx >= MessageTextLines().Count()) Pos = Text.str().size();
      return;
    }
  }
}

void TSmtpCli::AttachmentHeader(const TAttachItem& Item, std::deque<AnsiString>& Out) {
  AnsiString name = ExtractFileName(Item.FileName);
  AnsiString type = FilenameToContentType(name);
  // The type guessed from the file name may be replaced by the application, and is then checked as
  // header text.
  TriggerAttachContentType(Item.Number, Item.FileName, type);
  SmtpCheckLineText("An attachment's content type", type);
  TStringList lines;
  lines.Add("--" + FBoundary);
  lines.Add("Content-Type: " + type + ";\r\n\t" + SmtpMimeParam("name", name));
  lines.Add("Content-Transfer-Encoding: base64");
  lines.Add(AnsiString(Item.Image ? "Content-Disposition: inline;\r\n\t" : "Content-Disposition: attachment;\r\n\t") +
            SmtpMimeParam("filename", name));
  // Image parts get Content-ID <IMAGEn>, others X-File-ID <FILEn>, n being the attachment's
  // number.
  if (FNumberedParts)
    lines.Add((Item.Image ? "Content-ID: <IMAGE" : "X-File-ID: <FILE") + IntToStr(Item.Number) + ">");
  // The application may edit the header lines before the blank line that ends them is added.
  TriggerAttachHeader(Item.Number, Item.FileName, lines);
  lines.Add("");
  for (int i = 0; i < lines.Count(); ++i) Out.push_back(lines.Get(i));
}

void TSmtpCli::ClosingLines(std::deque<AnsiString>& Out) {
  Out.push_back("");
  Out.push_back("--" + FBoundary + "--");
}

void TSmtpCli::EndAttachment() {
  EndFileEncBase64(FStream);
  FEncodingFile = false;
}

bool TSmtpCli::NextAttachmentLine(AnsiString& Line, bool& More) {
  if (FEncodingFile) {
    // Many Base64 lines of 72 characters at a time (joined by CR LF), read in one block.
    constexpr std::size_t kLineBytes = 54, kBlock = kLineBytes * 1024;
    FFileBuf.resize(kBlock);
    const long long got = FStream->Read(FFileBuf.data(), static_cast<long long>(kBlock));
    // A read shorter than the block marks the end of the file.
    const bool more = got == static_cast<long long>(kBlock);
    std::string& out = Line.str();
    out.clear();
    out.reserve(kBlock / 3 * 4 + 2 * 1024);
    for (std::size_t off = 0; off < static_cast<std::size_t>(got); off += kLineBytes) {
      const std::size_t n = std::min(kLineBytes, static_cast<std::size_t>(got) - off);
      if (off) out += "\r\n";
      const std::size_t at = out.size();
      out.resize(at + codec::Base64Length(n));
      codec::Base64EncodeTo(FFileBuf.data() + off, n, out.data() + at);
    }
    if (!more) {
      EndAttachment();
      ++FItemIdx;
      // After the last attachment the closing boundary is queued; TriggerGetData hands it out on
      // the next calls.
      if (FItemIdx >= FItems.size()) ClosingLines(FPrepared);
    }
    return true;
  }
  if (FItemIdx >= FItems.size()) return false;
  const TAttachItem& item = FItems[FItemIdx];
  Line = AnsiString();
  int idx = static_cast<int>(FItemIdx);
  TSmtpBeforeOpenFileAction before = smtpBeforeOpenFileNone;
  if (OnBeforeFileOpen) OnBeforeFileOpen(this, idx, item.FileName, before);
  // The before-open event may skip this file or end the message.
  if (before == smtpBeforeOpenFileNext) {
    ++FItemIdx;
    if (FItemIdx >= FItems.size()) ClosingLines(FPrepared);
    return true;
  }
  if (before == smtpBeforeOpenFileAbort) {
    More = false;
    Abort();
    return true;
  }
  TSmtpAfterOpenFileAction after = smtpAfterOpenFileNone;
  try {
    FStream = InitFileEncBase64(item.FileName, ShareFlag());
  } catch (Exception& E) {
    // The open error propagates unless an after-open handler is set and picks an action other than
    // None.
    if (!OnAfterFileOpen) throw;
    OnAfterFileOpen(this, idx, item.FileName, &E, after);
    if (after == smtpAfterOpenFileNone) throw;
  }
  // After a good open the handler is still told, with no exception, and may pick an action.
  if (FStream && OnAfterFileOpen && after == smtpAfterOpenFileNone)
    OnAfterFileOpen(this, idx, item.FileName, nullptr, after);
  switch (after) {
    case smtpAfterOpenFileNext:
      EndAttachment();
      ++FItemIdx;
      if (FItemIdx >= FItems.size()) ClosingLines(FPrepared);
      return true;
    case smtpAfterOpenFileRetry:
      // Retry leaves FItemIdx as it is, so the next call opens the same file again.
      EndAttachment();
      return true;
    case smtpAfterOpenFileAbort:
      EndAttachment();
      More = false;
      Abort();
      return true;
    default: break;
  }
  FEncodingFile = true;
  // The part header goes to FPrepared, which TriggerGetData drains before asking for the first
  // Base64 block.
  AttachmentHeader(item, FPrepared);
  return true;
}

void TSmtpCli::TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) {
  More = true;
  // Queued lines come first: the preamble, attachment headers and closing lines.
  if (!FPrepared.empty()) {
    MsgLine = FPrepared.front();
    FPrepared.pop_front();
    if (MsgLine.Length() > kPreparedLineMax) MsgLine.SetLength(kPreparedLineMax);
    return;
  }
  if (FInMessageText) {
    if (FMsgPos < FMsgText.str().size()) {
      DoGetMsgTextLine(FMsgPos, FMsgText, MsgLine);
      return;
    }
    if (OnGetData) {
      // Lines from OnGetData are numbered from 1 and keep coming until the handler clears more.
      ++FBodyLine;
      bool more = true;
      MsgLine = AnsiString();
      OnGetData(this, FBodyLine, MsgLine, MaxLen, more);
      if (more) return;
    }
    FInMessageText = false;
  }
  if (FEncodingFile || FItemIdx < FItems.size()) {
    if (NextAttachmentLine(MsgLine, More)) return;
  }
  if (!FPrepared.empty()) {
    MsgLine = FPrepared.front();
    FPrepared.pop_front();
    return;
  }
  MsgLine = AnsiString();
  // Nothing is left: More set to false ends the data.
  More = false;
}

void TSmtpCli::Abort() {
  // The open attachment stream is released before the base class aborts.
  EndAttachment();
  TCustomSmtpClient::Abort();
}
