// Conversion between AnsiString (UTF-8 bytes) and QString, used only at the widget boundary.
#pragma once

#include "platform/AnsiString.h"

#include <QString>

inline QString ToQ(const AnsiString& s) { return QString::fromUtf8(s.data(), s.Length()); }
inline AnsiString FromQ(const QString& s) {
  QByteArray b = s.toUtf8();
  return AnsiString(b.constData(), static_cast<std::size_t>(b.size()));
}
// Widget text keeps line breaks as LF; the program's texts use CR LF.
inline QString ToQText(const AnsiString& s) {
  QString q = ToQ(s);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  q.replace(QChar('\r'), QChar('\n'));
  return q;
}
inline AnsiString FromQText(const QString& s) {
  QString q = s;
  q.replace(QChar(0x2029), QChar('\n'));
  q.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return FromQ(q);
}
