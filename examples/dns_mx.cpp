// Asks a DNS server for the mail exchangers (MX records) of a domain and prints them, most preferred
// first.
//
//   dns_mx DOMAIN SERVER [PORT]
//
// SERVER is the address of the name server (the query goes over UDP, port 53 unless PORT is given).
#include "net/DnsQuery.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the query's socket delivers its events through this loop
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: dns_mx DOMAIN SERVER [PORT]\n");
    return 2;
  }
  TDnsQuery dns(nullptr);
  dns.SetAddr(argv[2]);
  dns.SetPort(argc == 4 ? argv[3] : "53");
  dns.TimeOut = 5000;  // no answer in 5 s: OnRequestDone reports 10060

  int status = 1;
  dns.OnRequestDone = [&](TObject*, WORD err) {
    if (err) {
      std::fprintf(stderr, "query failed: %s\n", WSocketErrorDesc(err).c_str());
    } else if (dns.ReplyCode() == 3) {
      std::fprintf(stderr, "no such domain: %s\n", argv[1]);
    } else if (dns.ReplyCode() != 0) {
      std::fprintf(stderr, "the server answered with code %d\n", dns.ReplyCode());
    } else {
      std::vector<std::pair<int, std::string>> mx;
      for (int i = 0; i < dns.MXRecordCount(); ++i) mx.emplace_back(dns.MXPreference(i), dns.MXExchange(i).str());
      std::sort(mx.begin(), mx.end());
      for (auto& [preference, host] : mx) std::printf("%d %s\n", preference, host.c_str());
      if (mx.empty()) std::printf("no mail exchanger for %s\n", argv[1]);
      status = 0;
    }
    PostQuitMessage(status);
  };
  try {
    dns.MXLookup(argv[1]);
  } catch (Exception& e) {  // an address or port that cannot be used
    std::fprintf(stderr, "%s\n", e.Message.c_str());
    return 1;
  }
  return MessageLoop();
}
