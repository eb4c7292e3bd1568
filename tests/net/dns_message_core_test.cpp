// DNS message building and reply decoding, on bytes made here.
#include "net/DnsQuery.h"
#include "NetTestUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as two bytes, high byte first, as DNS fields are sent; 300 becomes 0x01, 0x2C.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}

// Builds the 12-byte header: id, flags, question and answer counts, then zero authority and
// additional counts. The question name therefore always starts at offset 12, which the 0xC0 12
// pointers below refer to.
Bytes Header(int id, int flags, int qd, int an) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put16(b, qd);
  Put16(b, an);
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

// Writes each label as its length byte and its bytes, then the root's 0; {"example", "test"} gives
// 7 example 4 test 0, 14 bytes.
void Name(Bytes& b, std::initializer_list<const char*> labels) {
  for (const char* l : labels) {
    b.push_back(static_cast<uint8_t>(std::strlen(l)));
    b.insert(b.end(), l, l + std::strlen(l));
  }
  b.push_back(0);
}

// Appends an answer whose owner name is a pointer to offset 12, the question name, with class 1, a
// TTL of 300 written as two 16-bit halves, the data length and the data.
void Record(Bytes& b, int type, const Bytes& rdata) {
  b.push_back(0xC0);
  b.push_back(12);
  Put16(b, type);
  Put16(b, 1);
  Put16(b, 0);
  Put16(b, 300);
  Put16(b, static_cast<int>(rdata.size()));
  b.insert(b.end(), rdata.begin(), rdata.end());
}

// Takes the header by value and appends the question example.test with the given type and class 1.
Bytes Question(Bytes b, int type) {
  Name(b, {"example", "test"});
  Put16(b, type);
  Put16(b, 1);
  return b;
}

}  // namespace

TEST(DnsMessage, RequestLayout) {
  uint8_t buf[512];
  int n = DnsBuildRequestHeader(buf, 0x1234, 0, true, 1, 0, 0, 0);
  n += DnsBuildQuestionSection(buf + n, "abcdefg.com", DnsQueryTypeMX, DnsClassIN);
  // 12 header bytes plus 7 abcdefg 3 com 0 (13 bytes) plus type and class (4 bytes) make 29.
  ASSERT_EQ(n, 29);
  const uint8_t want[] = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 7, 'a', 'b', 'c', 'd',
                          'e',  'f',  'g',  3,    'c', 'o', 'm', 0, 0, 15, 0, 1};
  EXPECT_EQ(Bytes(buf, buf + n), Bytes(want, want + sizeof want));

  uint8_t a[300], b[300];
  // A trailing dot must encode the same as no dot, and the empty name becomes just the root byte
  // plus type and class: 5 bytes.
  int la = DnsBuildQuestionSection(a, "abcdefg.com.", 1, 1);
  int lb = DnsBuildQuestionSection(b, "abcdefg.com", 1, 1);
  EXPECT_EQ(Bytes(a, a + la), Bytes(b, b + lb));
  EXPECT_EQ(DnsBuildQuestionSection(a, "", 1, 1), 5);
  EXPECT_EQ(a[0], 0);
  // Even with no buffer, the header call is expected to report the header length.
  EXPECT_EQ(DnsBuildRequestHeader(nullptr, 1, 0, true, 1, 0, 0, 0), 12);
}

TEST(DnsMessage, NameChecks) {
  std::string l63(63, 'a'), l64(64, 'a');
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"example.test", true}, {"example.test.", true}, {"", true}, {".", true}, {l63 + ".test", true},
      {l64 + ".test", false}, {"a..b", false}, {".a", false}, {"a.b..", false},
      {std::string(61, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'), true},
      {std::string(62, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(63, 'd'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(DnsNameIsValid(c.name), c.ok) << c.name.size() << " " << c.name;
}

TEST(DnsMessage, TagsCountEachTableOnItsOwn) {
  // Three MX answers, then two A answers; each type keeps its own table, so the tags restart at 0
  // for the A records.
  Bytes m = Question(Header(7, 0x8180, 1, 5), 15);
  for (int i = 0; i < 3; ++i) {
    Bytes rd;
    // MX data is a 16-bit preference followed by the exchange name, so index 2 has preference 30.
    Put16(rd, 10 * (i + 1));
    Name(rd, {i == 0 ? "a" : i == 1 ? "b" : "c", "example", "test"});
    Record(m, 15, rd);
  }
  Record(m, 1, {198, 18, 0, 1});
  Record(m, 1, {198, 18, 0, 2});
  TDnsReply r;
  ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r));
  EXPECT_EQ(r.AnswerCount, 5);
  EXPECT_EQ(r.MXRecordCount, 3);
  EXPECT_EQ(r.ARecordCount, 2);
  std::vector<int> tags(r.AnswerTag.begin(), r.AnswerTag.begin() + 5);
  EXPECT_EQ(tags, (std::vector<int>{0, 1, 2, 0, 1}));
  EXPECT_EQ(r.MXExchange[1], "b.example.test");
  EXPECT_EQ(r.MXPreference[2], 30);
  EXPECT_EQ(r.QuestionName, "example.test");
  EXPECT_EQ(r.AnswerName[0], "example.test");
  in_addr a{};
  // Address holds the value in network order, so inet_ntoa prints it as sent.
  a.s_addr = r.Address[1];
  EXPECT_STREQ(inet_ntoa(a), "198.18.0.2");
}

TEST(DnsMessage, LabelThenPointerJoinsWithADot) {
  Bytes m = Question(Header(7, 0x8180, 1, 1), 12);
  // The PTR data is the label www followed by a pointer to the question name, so the decoded name
  // joins them with a dot.
  Bytes rd = {3, 'w', 'w', 'w', 0xC0, 12};
  Record(m, 12, rd);
  TDnsReply r;
  ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r));
  EXPECT_EQ(r.Hostname[0], "www.example.test");
  EXPECT_EQ(r.PTRRecordCount, 1);
}

TEST(DnsMessage, NamesEndingInAPointer) {
  // The question's name (at offset 12) is a run of labels, the root when there are none; each
  // answer's name is a run of labels ending in a pointer to it. The name ends with its last label,
  // no dot after it. Written out whole, a name takes at most 255 octets (labels, their length bytes
  // and the root's 0), the pointed-to labels included; a longer owner name stops the decoding.
  struct Case {
    std::vector<int> question, owner;
    bool taken;
  } cases[] = {{{}, {3}, true},
               {{}, {63, 63, 63, 61}, true},   // 255 octets
               {{}, {63, 63, 63, 62}, false},  // 256
               {{}, {63, 63, 63, 63}, false},  // 257
               {{63, 63}, {63, 61}, true},     // 126 + 129
               {{63, 63}, {63, 62}, false}};   // 127 + 129
  for (const Case& c : cases) {
    Bytes m = Header(7, 0x8180, 1, 1);
    std::string want, tail;
    char ch = 'a';
    // Each label gets the next letter, so every label's text is distinct and the expected names
    // can be compared exactly.
    auto labels = [&](const std::vector<int>& run, std::string& text) {
      for (int len : run) {
        m.push_back(static_cast<uint8_t>(len));
        m.insert(m.end(), static_cast<std::size_t>(len), static_cast<uint8_t>(ch));
        if (!text.empty()) text += '.';
        text.append(static_cast<std::size_t>(len), ch++);
      }
    };
    labels(c.question, tail);
    m.push_back(0);
    Put16(m, 1);
    Put16(m, 1);
    labels(c.owner, want);
    // The expected owner name is its own labels followed by the question's; with no question
    // labels the pointer reaches only the root and adds nothing.
    if (!tail.empty()) want += "." + tail;
    m.insert(m.end(), {0xC0, 12});
    Put16(m, 1);
    Put16(m, 1);
    Put16(m, 0);
    Put16(m, 300);
    Put16(m, 4);
    m.insert(m.end(), {198, 18, 0, 1});
    TDnsReply r;
    // A too-long owner name drops only that answer: the decode still succeeds and the question
    // name is kept.
    ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r)) << want.size();
    EXPECT_EQ(r.QuestionName, AnsiString(tail));
    EXPECT_EQ(r.AnswerCount, c.taken ? 1 : 0) << want.size();
    EXPECT_EQ(r.ARecordCount, c.taken ? 1 : 0) << want.size();
    if (c.taken) {
      EXPECT_EQ(r.AnswerName[0], AnsiString(want));
    }
  }
}

TEST(DnsMessage, RefusedMessages) {
  Bytes shortOne = Header(1, 0x8180, 0, 0);
  // 11 bytes, one short of a full header.
  shortOne.pop_back();
  // Flags 0x0100 lack the response bit 0x8000, so this is a query, not a reply.
  Bytes query = Question(Header(1, 0x0100, 1, 0), 1);
  Bytes forwardQ = Header(1, 0x8180, 1, 0);
  // The question name is a pointer to offset 14, ahead of itself; it is refused even though the
  // byte there is a 0.
  forwardQ.insert(forwardQ.end(), {0xC0, 14, 0, 0, 1, 0, 1});
  Bytes selfQ = Header(1, 0x8180, 1, 0);
  selfQ.insert(selfQ.end(), {0xC0, 12, 0, 1, 0, 1});
  Bytes pastEnd = Header(1, 0x8180, 1, 0);
  // A label length of 40 with only two bytes after it.
  pastEnd.insert(pastEnd.end(), {40, 'a', 'b'});
  Bytes longQ = Header(1, 0x8180, 1, 0);  // a question name of 257 octets
  // Four labels of 1+63 octets plus the root make 257 octets.
  for (int i = 0; i < 4; ++i) {
    longQ.push_back(63);
    longQ.insert(longQ.end(), 63, 'q');
  }
  longQ.insert(longQ.end(), {0, 0, 1, 0, 1});
  TDnsReply r;
  // Preset so that each refusal can be seen to leave the reply untouched.
  r.AnswerCount = 3;
  for (const Bytes* b : {&shortOne, &query, &forwardQ, &selfQ, &pastEnd, &longQ}) {
    EXPECT_FALSE(DnsDecodeReply(b->data(), b->size(), r));
    EXPECT_EQ(r.AnswerCount, 3);  // unchanged
  }
}

TEST(DnsMessage, BrokenAnswersStopTheDecoding) {
  // Each case: one good MX answer, then a broken one; only the good one is decoded.
  auto withGood = [] {
    // Two answers are announced; the first is MX preference 5 with exchange mx.example.test.
    Bytes m = Question(Header(9, 0x8180, 1, 2), 15);
    Record(m, 15, {0, 5, 2, 'm', 'x', 0xC0, 12});
    return m;
  };
  std::vector<Bytes> cases;
  Bytes m = withGood();
  // m.size() is the offset the pointer is written at, so it points at itself.
  m.insert(m.end(), {0xC0, static_cast<uint8_t>(m.size())});  // points at itself
  cases.push_back(m);
  m = withGood();
  m.insert(m.end(), {1, 'a', 0xC0, static_cast<uint8_t>(m.size())});  // loops back to its own label
  cases.push_back(m);
  m = withGood();
  // m.size() + 2 is the 0 byte written right after the pointer: a forward pointer.
  m.insert(m.end(), {0xC0, static_cast<uint8_t>(m.size() + 2), 0});  // points forward
  cases.push_back(m);
  m = withGood();
  Record(m, 15, {});
  // Drops the zero data length Record wrote and puts 200 in its place, with only two data bytes
  // following.
  m.resize(m.size() - 2);
  m.insert(m.end(), {0, 200, 0, 1});  // record length past the end
  cases.push_back(m);
  m = withGood();
  m.insert(m.end(), {63, 'a'});  // label past the end
  cases.push_back(m);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TDnsReply r;
    ASSERT_TRUE(DnsDecodeReply(cases[i].data(), cases[i].size(), r)) << i;
    EXPECT_EQ(r.AnswerCount, 1) << i;
    EXPECT_EQ(r.MXRecordCount, 1) << i;
    EXPECT_EQ(r.MXExchange[0], "mx.example.test") << i;
  }
}

TEST(DnsMessage, LabelBytesAreWrittenSoThatNoneCanForgeText) {
  // A server may put any byte in a label. The exchange's first label is the case's bytes, its
  // second "example" and third "test": what is handed out never holds a line break or a control
  // character, and its dots are only the ones between labels.
  struct Case {
    std::string label, text;
  } cases[] = {
      {"Mx-1_a", "Mx-1_a"},
      {"mx\r\nMXPreference : 0", "mx\\013\\010MXPreference\\032:\\0320"},
      {std::string("a\0b", 3), "a\\000b"},
      {"a.b", "a\\.b"},
      {"a\\b", "a\\\\b"},
      {"\x1b[2J\x7f\xff", "\\027[2J\\127\\255"},
  };
  for (const Case& c : cases) {
    Bytes m = Question(Header(7, 0x8180, 1, 1), 15);
    Bytes rd;
    Put16(rd, 10);
    rd.push_back(static_cast<uint8_t>(c.label.size()));
    rd.insert(rd.end(), c.label.begin(), c.label.end());
    rd.insert(rd.end(), {0xC0, 12});
    Record(m, 15, rd);
    TDnsReply r;
    ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r)) << c.text;
    ASSERT_EQ(r.MXRecordCount, 1) << c.text;
    EXPECT_EQ(r.MXExchange[0], AnsiString(c.text + ".example.test"));
  }
}

TEST(DnsMessage, AddressAnswerOnlyWithFourBytes) {
  // An address answer of another length (a 16-byte address sent as type 1, a short or long one)
  // gives no address; the well-formed one after them is the first in the table.
  Bytes m = Question(Header(7, 0x8180, 1, 5), 1);
  Record(m, 1, {198, 18, 0});
  Record(m, 1, {198, 18, 0, 9, 9});
  Record(m, 1, Bytes(16, 0x20));
  Record(m, 1, {});
  Record(m, 1, {198, 18, 0, 4});
  TDnsReply r;
  ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r));
  EXPECT_EQ(r.AnswerCount, 5);
  ASSERT_EQ(r.ARecordCount, 1);
  std::vector<int> tags(r.AnswerTag.begin(), r.AnswerTag.begin() + 5);
  EXPECT_EQ(tags, (std::vector<int>{-1, -1, -1, -1, 0}));
  in_addr a{};
  a.s_addr = r.Address[0];
  EXPECT_STREQ(inet_ntoa(a), "198.18.0.4");
}

TEST(DnsMessage, TablesStayWithinTheirSizes) {
  // Seventy answers are announced: 58 A answers, then 12 PTR answers; the answer count stops at
  // DnsMaxAnswers, and no PTR answer is placed in its table.
  Bytes m = Question(Header(9, 0x8180, 1, 70), 1);
  for (int i = 0; i < 58; ++i) Record(m, 1, {198, 18, 1, static_cast<uint8_t>(i)});
  for (int i = 0; i < 12; ++i) Record(m, 12, {0xC0, 12});
  TDnsReply r;
  ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r));
  EXPECT_EQ(r.AnswerCount, DnsMaxAnswers);
  EXPECT_EQ(r.ARecordCount, DnsMaxA);
  EXPECT_EQ(r.PTRRecordCount, 0);

  Bytes p = Question(Header(9, 0x8180, 1, 12), 12);
  for (int i = 0; i < 12; ++i) Record(p, 12, {0xC0, 12});
  // The same reply object is reused, so this also shows that the counts come from the second
  // message alone.
  ASSERT_TRUE(DnsDecodeReply(p.data(), p.size(), r));
  EXPECT_EQ(r.AnswerCount, 12);
  EXPECT_EQ(r.PTRRecordCount, DnsMaxPTR);
  // Answers 0 to 9 get PTR slots, and the last two get -1 once the table is full.
  EXPECT_EQ(r.AnswerTag[9], 9);
  EXPECT_EQ(r.AnswerTag[10], -1);
  EXPECT_EQ(r.AnswerTag[11], -1);
}

TEST(DnsMessage, HeaderFlagsAndLocation) {
  // Flags: response bit, opcode 2 in bits 11 to 14, authoritative 0x0400, truncated 0x0200,
  // recursion available 0x0080 and return code 3; type 29 carries a location.
  Bytes m = Question(Header(0xBEEF, 0x8000 | (2 << 11) | 0x0400 | 0x0200 | 0x0080 | 3, 1, 1), 29);
  // 51 30 12.748 N, 0 07 39.611 W, altitude 0 m.
  uint32_t lat = 0x80000000u + (51u * 3600000u + 30u * 60000u + 12748u);
  uint32_t lon = 0x80000000u - (7u * 60000u + 39611u);
  uint32_t alt = 10000000u;
  // Version 0, then the size, horizontal and vertical precision bytes; the three 32-bit values
  // follow high byte first.
  Bytes loc = {0, 0x12, 0x16, 0x13};
  for (uint32_t v : {lat, lon, alt})
    for (int s = 24; s >= 0; s -= 8) loc.push_back(static_cast<uint8_t>((v >> s) & 0xFF));
  Record(m, 29, loc);
  TDnsReply r;
  ASSERT_TRUE(DnsDecodeReply(m.data(), m.size(), r));
  EXPECT_EQ(r.Id, 0xBEEF);
  EXPECT_EQ(r.OpCode, 2);
  EXPECT_TRUE(r.Authoritative);
  EXPECT_TRUE(r.Truncated);
  EXPECT_TRUE(r.RecursionAvailable);
  EXPECT_EQ(r.Code, 3);
  // A location answer belongs to no indexed table, so its tag is -1.
  EXPECT_EQ(r.AnswerTag[0], -1);
  EXPECT_EQ(LongLatToDMS(lat, "NS"), "51 30 12.748 N");
  EXPECT_EQ(LongLatToDMS(lon, "EW"), "0 07 39.611 W");
  TLocInfo g = Loc2Geo(r.Loc.data());
  EXPECT_EQ(g.size1, 100);
  EXPECT_EQ(g.size2, 10);
  EXPECT_EQ(g.horizPre, 0x16);
  EXPECT_EQ(g.latDeg, 51);
  EXPECT_EQ(g.latHemis, 'N');
  EXPECT_EQ(g.longMin, 7);
  EXPECT_EQ(g.longHemis, 'W');
  EXPECT_EQ(g.altitude, 0);
}

TEST(DnsMessage, ReverseIP) {
  EXPECT_EQ(ReverseIP("1.2.3.4"), "4.3.2.1");
  EXPECT_EQ(ReverseIP(""), "");
  // With no dots there is nothing to reverse, so the text comes back unchanged.
  EXPECT_EQ(ReverseIP("10"), "10");
}

TEST(DnsQueryComponent, PropertiesAndIndexRanges) {
  TDnsQuery q(nullptr);
  EXPECT_EQ(q.Port(), "53");
  EXPECT_EQ(q.Proto(), "udp");
  EXPECT_EQ(q.Addr(), "");
  EXPECT_FALSE(q.MultiThreaded());
  // Upper-case TCP is accepted as given; any other protocol throws.
  q.SetProto("TCP");
  EXPECT_EQ(q.Proto(), "TCP");
  try {
    q.SetProto("icmp");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "TDnsQuery accept only TCP or UDP protocol");
  }
  // Indexes outside a table give 0, an empty string or -1 instead of failing, and ResponseLen is
  // -1 before any reply.
  EXPECT_EQ(q.MXPreference(50), 0);
  EXPECT_EQ(q.MXExchange(-1), "");
  EXPECT_EQ(q.AnswerTag(50), -1);
  EXPECT_EQ(q.AnswerTag(-1), -1);
  EXPECT_EQ(q.Hostname(10), "");
  EXPECT_EQ(q.Address(50).s_addr, 0u);
  EXPECT_EQ(q.ResponseLen(), -1);
}
