// TSmtpCli: the client that sends MailMessage and file attachments as a multipart/mixed message.
#pragma once

#include "netclients/smtp/SmtpClient.h"

#include <deque>
#include <vector>

class TSmtpCli : public TCustomSmtpClient {
public:
  explicit TSmtpCli(TComponent* Owner);
  ~TSmtpCli() override;

  // Files to attach; the setter trims the names, drops empty ones and refuses a missing file.
  TStrings* EmailFiles() const { return FEmailFiles.get(); }
  void SetEmailFiles(const TStrings& Value);

  TSmtpAttachmentContentType OnAttachContentType;
  TSmtpAttachHeader OnAttachHeader;
  TSmtpBeforeFileOpenEvent OnBeforeFileOpen;
  TSmtpAfterFileOpenEvent OnAfterFileOpen;

  void Abort() override;

protected:
  struct TAttachItem {
    AnsiString FileName;
    bool Image = false;
    int Number = 0;  // 1-based among the images or among the files
  };

  virtual void TriggerAttachContentType(int FileNumber, const AnsiString& FileName, AnsiString& ContentType);
  virtual void TriggerAttachHeader(int FileNumber, const AnsiString& FileName, TStrings& HdrLines);
  virtual void PrepareEMail();
  // The next body line of the message text from Pos (0-based in the text; past its end when done).
  virtual void DoGetMsgTextLine(std::size_t& Pos, const AnsiString& Text, AnsiString& Line);
  // The lines the message text is taken from (MailMessage here).
  virtual const TStrings& MessageTextLines() const { return *MailMessage(); }
  // The part header of an attachment (queued ahead of its Base64 lines).
  virtual void AttachmentHeader(const TAttachItem& Item, std::deque<AnsiString>& Out);
  // The lines after the last attachment.
  virtual void ClosingLines(std::deque<AnsiString>& Out);

  void PrepareBody() override;
  AnsiString BodyCharSet() override { return FBodyCharSet; }
  void TriggerHeaderLine(AnsiString& Line) override;
  void TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) override;
  void CheckMessageTexts() override;
  // Sets a list of existing files (the setter rules of EmailFiles).
  static void SetFileList(TStrings& To, const TStrings& From);
  // The attachment producer shared with the HTML client: true while it gave a line.
  bool NextAttachmentLine(AnsiString& Line, bool& More);
  void EndAttachment();

  std::unique_ptr<TStringList> FEmailFiles;
  std::deque<AnsiString> FPrepared;
  std::vector<TAttachItem> FItems;
  std::size_t FItemIdx = 0;
  AnsiString FBoundary;
  bool FNumberedParts = false;  // parts carry "Content-ID: <IMAGEn>" or "X-File-ID: <FILEn>"
  bool FInMessageText = false;
  bool FEncodingFile = false;
  int FBodyLine = 0;
  TSmtpDefaultEncoding FEncoding = smtpEnc7bit;
  AnsiString FMsgText;
  std::size_t FMsgPos = 0;
  int FMsgLineIdx = 0;
  std::deque<AnsiString> FWrapped;
  AnsiString FBodyCharSet;
  TStream* FStream = nullptr;
  std::vector<unsigned char> FFileBuf;
};
