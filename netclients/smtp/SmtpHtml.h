// THtmlSmtpCli: HTML mail with plain-text and HTML alternatives, inline images and attached files.
#pragma once

#include "netclients/smtp/SmtpSync.h"

#include <vector>

class THtmlSmtpCli : public TSslSmtpCli {
public:
  explicit THtmlSmtpCli(TComponent* Owner);
  ~THtmlSmtpCli() override;

  TStrings* PlainText() const { return FPlainText.get(); }
  void SetPlainText(const TStrings& Value) { CopyList(*FPlainText, Value); }
  TStrings* HtmlText() const { return FHtmlText.get(); }
  void SetHtmlText(const TStrings& Value) { CopyList(*FHtmlText, Value); }
  // Images shown inline (referred to as "cid:IMAGE1", "cid:IMAGE2", ... in the HTML).
  TStrings* EmailImages() const { return FEmailImages.get(); }
  void SetEmailImages(const TStrings& Value) { SetFileList(*FEmailImages, Value); }
  AnsiString HtmlCharSet = "iso-8859-1";

  // A list of image streams kept for the caller (the message reads its images from EmailImages).
  void SetImageStream(int Index, TStream* Stream);
  TStream* GetImageStream(int Index) const;
  int GetImageStreamCount() const { return static_cast<int>(FImageStreams.size()); }
  void ClearImageStreamArray();

protected:
  const TStrings& MessageTextLines() const override { return *FPlainText; }
  void PrepareEMail() override;
  void TriggerHeaderLine(AnsiString& Line) override;
  void TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) override;
  void ClosingLines(std::deque<AnsiString>& Out) override;
  AnsiString BodyCharSet() override;
  void CheckMessageTexts() override;

  std::unique_ptr<TStringList> FPlainText, FHtmlText, FEmailImages;
  std::vector<TStream*> FImageStreams;
  AnsiString FRelatedBoundary, FAltBoundary;
  TSmtpMimeState FMimeState = smtpMimeIntro;
  bool FHtmlMode = false;
};
