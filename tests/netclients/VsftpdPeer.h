// vsftpd as a test peer: anonymous login into a given root on a free loopback port, stopped with the object.
#pragma once

#include "bench/BenchUtil.h"
#include "tests/support/PeerProcess.h"

#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

class VsftpdPeer {
public:
  // ConfDir: a folder for the configuration (and an empty folder vsftpd insists on); Root: the served folder;
  // Extra: more configuration lines (TLS settings, for instance).
  VsftpdPeer(const std::string& ConfDir, const std::string& Root, const std::string& Extra = "") {
    std::string empty = ConfDir + "/empty";
    mkdir(empty.c_str(), 0755);
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
      int p = FreeLoopbackPort();
      std::string conf = ConfDir + "/vsftpd.conf";
      std::ofstream f(conf);
      f << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << p
        << "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nno_anon_password=YES\nanon_root="
        << Root
        << "\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
           "write_enable=YES\nlocal_enable=NO\nseccomp_sandbox=NO\nsecure_chroot_dir="
        << empty
        << "\nxferlog_enable=NO\npasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\ncheck_shell=NO\n"
           "use_localtime=NO\npasv_address=127.0.0.1\n"
        << Extra;
      f.close();
      proc_.kill();
      proc_.waitForFinished(2000);
      proc_.start("/usr/sbin/vsftpd", {QString::fromStdString(conf)});
      proc_.waitForStarted(5000);
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 10000 && proc_.state() == QProcess::Running) {
        if (LoopbackAccepts(p)) {
          port = p;
          break;
        }
        usleep(20000);
      }
    }
  }
  ~VsftpdPeer() {
    proc_.kill();
    proc_.waitForFinished(3000);
  }
  int port = 0;

private:
  QProcess proc_;
};
