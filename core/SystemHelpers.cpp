#include "core/SystemHelpers.h"

#include "core/Startup.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <string>

AnsiString MixerComponentTypeName(int n) {
  static const char* const kNames[] = {"UNDEFINED", "DIGITAL",   "LINE",    "MONITOR", "SPEAKERS",
                                       "HEADPHONE", "TELEPHONE", "WAVEIN", "VOICEIN", "LAST"};
  if (n >= 0 && n < static_cast<int>(std::size(kNames))) return kNames[n];
  return "Unrecognised Component Type " + AnsiString(std::to_string(n));
}

AnsiString MixerControlTypeName(uint32_t type) {
  struct Entry {
    uint32_t value;
    const char* name;
  };
  static const Entry kTypes[] = {
      {0x00000000, "CUSTOM"},       {0x10010000, "BOOLEANMETER"},  {0x10020000, "SIGNEDMETER"},
      {0x10020001, "PEAKMETER"},    {0x10030000, "UNSIGNEDMETER"}, {0x20010000, "BOOLEAN"},
      {0x20010001, "ONOFF"},        {0x20010002, "MUTE"},          {0x20010003, "MONO"},
      {0x20010004, "LOUDNESS"},     {0x20010005, "STEREOENH"},     {0x21010000, "BUTTON"},
      {0x30020000, "SIGNED"},       {0x30030000, "UNSIGNED"},      {0x30040000, "DECIBELS"},
      {0x30050000, "PERCENT"},      {0x40020000, "SLIDER"},        {0x40020001, "PAN"},
      {0x40020002, "QSOUNDPAN"},    {0x50030000, "FADER"},         {0x50030001, "VOLUME"},
      {0x50030002, "BASS"},         {0x50030003, "TREBLE"},        {0x50030004, "EQUALIZER"},
      {0x60030000, "MICROTIME"},    {0x61030000, "MILLITIME"},     {0x70010000, "SINGLESELECT"},
      {0x70010001, "MUX"},          {0x71010000, "MULTIPLESELECT"}, {0x71010001, "MIXER"},
  };
  for (const auto& e : kTypes)
    if (e.value == type) return e.name;
  return "Unknown Control " + AnsiString(std::to_string(type));
}

void ShuffleArray(int32_t* values, int count) {
  if (!values || count < 2) return;
  std::vector<int32_t> scratch(values, values + count);
  auto& rng = LibraryRandom();
  for (int i = 0; i < count; ++i) {
    auto a = static_cast<std::size_t>(rng() % static_cast<uint32_t>(count - i));
    values[i] = scratch[a];
    scratch.erase(scratch.begin() + static_cast<std::ptrdiff_t>(a));
  }
}

void ShuffleArray(std::vector<int32_t>& values) { ShuffleArray(values.data(), static_cast<int>(values.size())); }

namespace {
void PostKey(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text) {
  QCoreApplication::postEvent(target, new QKeyEvent(type, key, mods, text));
}

void PostKeyStroke(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text) {
  PostKey(target, QEvent::KeyPress, key, mods, text);
  PostKey(target, QEvent::KeyRelease, key, mods, text);
}

// The Qt key of a character: Qt numbers printable keys by their upper-case code point.
int QtKeyOfChar(char32_t c) {
  switch (c) {
    case '\t': return Qt::Key_Tab;
    case '\b': return Qt::Key_Backspace;
    case 0x1B: return Qt::Key_Escape;
    case 0x7F: return Qt::Key_Delete;
    default: break;
  }
  if (c < 0x20) return Qt::Key_unknown;
  char32_t up = QChar::toUpper(c);
  return up < 0x01000000 ? static_cast<int>(up) : Qt::Key_unknown;
}
}  // namespace

void TypeKeystrokes(const AnsiString& text) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  // Only a widget of this program that has the keyboard focus can receive the keys.
  QWidget* target = QApplication::focusWidget();
  if (!target) return;
  const QList<uint> cps = QString::fromUtf8(text.data(), text.Length()).toUcs4();
  for (qsizetype i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
      PostKeyStroke(target, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      continue;
    }
    QString chText = QString::fromUcs4(&c, 1);
    if (c >= 'A' && c <= 'Z') {
      // The modifiers of a Shift key event are given as they were before it (Qt flips them).
      PostKey(target, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, QString());
      PostKeyStroke(target, static_cast<int>(c), Qt::ShiftModifier, chText);
      PostKey(target, QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, QString());
      continue;
    }
    int key = QtKeyOfChar(c);
    if (key == Qt::Key_unknown && c < 0x20) continue;  // other control characters have no key
    PostKeyStroke(target, key, Qt::NoModifier, chText);
  }
}
