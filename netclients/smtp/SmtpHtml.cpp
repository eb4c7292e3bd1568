/*
 * Builds HTML mail. When the content type is smtpHtml, PrepareEMail queues a multipart/related
 * body whose first part is a multipart/alternative holding quoted-printable plain and HTML texts.
 * It then lists the images and files as items to follow. TriggerHeaderLine makes the message
 * header name the related boundary, and ClosingLines ends it. FHtmlMode is set by PrepareEMail,
 * and every override falls back to TSslSmtpCli while it is false.
 */
#include "netclients/smtp/SmtpHtml.h"

#include "netclients/Mimeutil.h"

#include <random>

THtmlSmtpCli::THtmlSmtpCli(TComponent* Owner)
    : TSslSmtpCli(Owner),
      FPlainText(std::make_unique<TStringList>()),
      FHtmlText(std::make_unique<TStringList>()),
      FEmailImages(std::make_unique<TStringList>()) {
  // The HTML path is taken by default; PrepareEMail reads the content type each time.
  SetContentType(smtpHtml);
}

// Clearing the vector only forgets the pointers; no stream is deleted here.
THtmlSmtpCli::~THtmlSmtpCli() { ClearImageStreamArray(); }

void THtmlSmtpCli::SetImageStream(int Index, TStream* Stream) {
  if (Index < 0) return;
  // Gaps are filled with nullptr: SetImageStream(3, s) on an empty list gives size 4, and indices
  // 0 to 2 read back as nullptr.
  if (static_cast<std::size_t>(Index) >= FImageStreams.size()) FImageStreams.resize(static_cast<std::size_t>(Index) + 1, nullptr);
  FImageStreams[static_cast<std::size_t>(Index)] = Stream;
}

TStream* THtmlSmtpCli::GetImageStream(int Index) const {
  if (Index < 0 || static_cast<std::size_t>(Index) >= FImageStreams.size()) return nullptr;
  return FImageStreams[static_cast<std::size_t>(Index)];
}

void THtmlSmtpCli::ClearImageStreamArray() { FImageStreams.clear(); }

void THtmlSmtpCli::CheckMessageTexts() {
  TSslSmtpCli::CheckMessageTexts();
  SmtpCheckLineText("HtmlCharSet", HtmlCharSet);
}

AnsiString THtmlSmtpCli::BodyCharSet() { return FHtmlMode ? CharSet : TSslSmtpCli::BodyCharSet(); }

// Quoted-printable lines of a text part: each source line encoded, long ones split with soft breaks.
// The wire lines of a very long one are queued in runs that a queued line's length limit never cuts.
static void AddQuotedPrintable(std::deque<AnsiString>& Out, const TStrings& Lines) {
  constexpr std::size_t kRun = 64 * 1024;
  for (int i = 0; i < Lines.Count(); ++i) {
    AnsiString q = EncodeQuotedPrintable(Lines.Get(i));
    if (q.Length() > 76) q = SplitQuotedPrintableString(q);
    const std::string& s = q.str();
    std::size_t from = 0;
    // The rfind starts at from + kRun, so it finds the last CRLF that keeps a run within 64 KiB;
    // adding 2 skips that CRLF.
    while (s.size() - from > kRun) {
      const std::size_t cut = s.rfind("\r\n", from + kRun);  // wire lines are at most 76 characters
      Out.push_back(AnsiString(s.substr(from, cut - from)));
      from = cut + 2;
    }
    // When nothing was cut, from is 0 and the encoded line is queued as it is.
    Out.push_back(from ? AnsiString(s.substr(from)) : q);
  }
}

void THtmlSmtpCli::PrepareEMail() {
  // This must come first, because BodyCharSet, TriggerHeaderLine, ClosingLines and TriggerGetData
  // all test FHtmlMode.
  FHtmlMode = ContentType() == smtpHtml;
  FNumberedParts = FHtmlMode;
  if (!FHtmlMode) {
    TSslSmtpCli::PrepareEMail();
    return;
  }
  EndAttachment();
  FPrepared.clear();
  FItems.clear();
  FItemIdx = 0;
  FInMessageText = false;
  FMimeState = smtpMimeIntro;
  static thread_local std::mt19937 rng{std::random_device{}()};
  AnsiString t = "----=_NextPart_000_" + IntToHex(GetTickCount(), 8);
  AnsiString r = IntToHex(std::uniform_int_distribution<unsigned>(0, 2147483646u)(rng), 8);
  // Both boundaries share the tick and random parts and differ only by _0 and _1, so they never
  // equal each other.
  FRelatedBoundary = t + "_0." + r;
  FAltBoundary = t + "_1." + r;
  FBoundary = FRelatedBoundary;
  AnsiString plainCs = SmtpCharSetFor(FPlainText->Text(), CharSet);
  AnsiString htmlCs = SmtpCharSetFor(FHtmlText->Text(), HtmlCharSet);
  auto& q = FPrepared;
  q.push_back("This is a multipart MIME formatted message.");
  q.push_back("");
  q.push_back("--" + FRelatedBoundary);
  q.push_back("Content-Type: multipart/alternative;\r\n\tboundary=\"" + FAltBoundary + "\"");
  q.push_back("");
  auto part = [&](const char* type, const AnsiString& cs, const TStrings& lines) {
    q.push_back("--" + FAltBoundary);
    q.push_back(AnsiString("Content-Type: ") + type + "; charset=\"" + cs + "\"");
    q.push_back("Content-Transfer-Encoding: quoted-printable");
    q.push_back("");
    AddQuotedPrintable(q, lines);
    q.push_back("");
  };
  part("text/plain", plainCs, *FPlainText);
  part("text/html", htmlCs, *FHtmlText);
  q.push_back("--" + FAltBoundary + "--");
  q.push_back("");
  // Images come first, then files, each numbered from 1 within its own list.
  for (int i = 0; i < FEmailImages->Count(); ++i) FItems.push_back({FEmailImages->Get(i), true, i + 1});
  for (int i = 0; i < FEmailFiles->Count(); ++i) FItems.push_back({FEmailFiles->Get(i), false, i + 1});
  // The related boundary is closed here only when nothing follows the texts.
  if (FItems.empty()) ClosingLines(q);
}

void THtmlSmtpCli::TriggerHeaderLine(AnsiString& Line) {
  if (!FHtmlMode) {
    TSslSmtpCli::TriggerHeaderLine(Line);
    return;
  }
  // The first 13 characters are compared without regard to case. The header's own Content-Type is
  // replaced so that it names the related boundary.
  if (CompareText(Line.SubString(1, 13), "Content-Type:") == 0)
    Line = "Content-Type: multipart/related; type=\"multipart/alternative\";\r\n\tboundary=\"" + FRelatedBoundary +
           "\"";
  // This goes straight to TCustomSmtpClient, bypassing TSslSmtpCli's handling of the line.
  TCustomSmtpClient::TriggerHeaderLine(Line);
}

void THtmlSmtpCli::ClosingLines(std::deque<AnsiString>& Out) {
  if (!FHtmlMode) {
    TSslSmtpCli::ClosingLines(Out);
    return;
  }
  Out.push_back("");
  Out.push_back("--" + FRelatedBoundary + "--");
}

void THtmlSmtpCli::TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) {
  TSslSmtpCli::TriggerGetData(LineNum, MsgLine, MaxLen, More);
  if (FHtmlMode && More && OnGetData) {
    bool ignored = true;
    // The handler sees each HTML line but gets a throwaway flag, so it cannot end the data early.
    OnGetData(this, LineNum, MsgLine, MaxLen, ignored);
  }
}
