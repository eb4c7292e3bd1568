// Runs a program of examples/ (built beside the tests) and gives back its exit status and output.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

struct ExampleResult {
  int status = -1;  // -1: did not start, crashed or timed out
  std::string out, err;
};

// Env: variables added to the test's environment; Input: the program's standard input.
inline ExampleResult RunExample(const char* Name, const QStringList& Args,
                                const std::vector<std::pair<QString, QString>>& Env = {},
                                const std::string& Input = "", int Ms = 120000) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (auto& [k, v] : Env) env.insert(k, v);
  p.setProcessEnvironment(env);
  p.start(QString(VV_BINARY_DIR "/examples/") + Name, Args);
  ExampleResult r;
  if (!p.waitForStarted(10000)) return r;
  p.write(Input.data(), static_cast<qint64>(Input.size()));
  p.closeWriteChannel();
  if (!p.waitForFinished(Ms)) {
    p.kill();
    p.waitForFinished(5000);
  } else if (p.exitStatus() == QProcess::NormalExit) {
    r.status = p.exitCode();
  }
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}
