// The SNMP layer against a scripted agent: Debian's snmpd on a free loopback port, serving fixed
// values through its "override" lines.
#include "daemon.h"
#include "data_group.h"
#include "data_tags.h"
#include "form_data.h"
#include "mgmt_data.h"
#include "snmp_api.h"
#include "snmp_session.h"

#include "snmp_services.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <fstream>

using zrv::snmptest::Child;
using zrv::testing::TempRoot;

namespace {

AsnObjectIdentifier oidOf(const std::string &text) {
  AsnObjectIdentifier id{};
  SnmpMgrStrToOid(text, &id);
  return id;
}

// A community longer than 31 characters, as snmpd.conf may hold.
const std::string kLongCommunity = "a-community-of-forty-characters-long-xyz";

class WebAgentScriptedAgent : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("MIBS", "", 1);
    port = zrv::snmptest::freeUdpPort();
    std::ofstream conf(root / "/snmpd.conf");
    conf << "agentaddress udp:127.0.0.1:" << port << "\n"
         << "rocommunity public 127.0.0.1\n"
         << "rwcommunity private 127.0.0.1\n"
         << "rocommunity " << kLongCommunity << " 127.0.0.1\n"
         << "dontLogTCPWrappersConnects yes\n" // no log line per request
         << "override -rw .1.3.6.1.4.1.52807.99.1.0 octet_str hello\n"
         << "override .1.3.6.1.4.1.52807.99.2.7.3 integer 42\n";
    conf.close();
    setenv("SNMP_PERSISTENT_DIR", (root / "/snmp").c_str(), 1);
    snmpd = Child({"/usr/sbin/snmpd", "-f", "-C", "-c", root / "/snmpd.conf", "-Lf", root / "/snmpd.log", "-p",
                   root / "/snmpd.pid"},
                  root / "/snmpd.out", root / "/snmpd.err");
    ASSERT_TRUE(zrv::snmptest::waitForUdpPort(port, 30000, &snmpd));
    session = std::make_unique<SNMPSession>("udp:127.0.0.1:" + std::to_string(port), "private", 12, 3);
    SNMPObject::mSession = session.get();
  }
  void TearDown() override { SNMPObject::mSession = nullptr; }

  TempRoot root;
  int port = 0;
  Child snmpd;
  std::unique_ptr<SNMPSession> session;
};

TEST_F(WebAgentScriptedAgent, AGetListOfTwoReportsTheLastAnswer) {
  vb bindings[2]{};
  AsnObjectIdentifier unknown = oidOf("1.3.6.1.4.1.52807.99.9.0"), known = oidOf("1.3.6.1.4.1.52807.99.1.0");
  SnmpUtilOidCpy(&bindings[0].name, &unknown);
  SnmpUtilOidCpy(&bindings[1].name, &known);
  bindings[0].type = bindings[1].type = ASN_TYPE_NULL;
  RFC1157VarBindList list{bindings, 2};
  int status = -1, index = -1;
  ASSERT_TRUE(SnmpMgrRequest(session->Session(), SNMP_REQ_GET, &list, &status, &index));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(bindings[0].type, ASN_TYPE_NULL); // the unknown one keeps its request
  EXPECT_EQ(SNMPObject::ValueText(bindings[1]), "hello");
  for (vb &b : bindings) SnmpUtilVarBindFree(&b);
  SnmpUtilOidFree(&unknown);
  SnmpUtilOidFree(&known);
}

TEST_F(WebAgentScriptedAgent, ALongCommunityGoesWhole) {
  ASSERT_EQ(kLongCommunity.size(), 40u);
  SNMPSession reader("udp:127.0.0.1:" + std::to_string(port), kLongCommunity, 12, 3);
  ASSERT_NE(reader.Session(), nullptr);
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(reader.Session()->community), reader.Session()->community_len),
            kLongCommunity);
  AsnObjectIdentifier id = oidOf("1.3.6.1.4.1.52807.99.1.0");
  SNMPObject object(id);
  EXPECT_TRUE(object.Get(&reader));
  EXPECT_EQ(object.Value(), "hello");
  SnmpUtilOidFree(&id);
}

TEST_F(WebAgentScriptedAgent, GetNextWalksOnlyUnderItsBase) {
  AsnObjectIdentifier base = oidOf("1.3.6.1.4.1.52807.99.2");
  SNMPObject column(base);
  ASSERT_TRUE(column.GetNext());
  EXPECT_EQ(column.Index(), "7.3");
  EXPECT_EQ(column.Value(), "42");
  EXPECT_EQ(column.Binding().name.idLength, 11u); // the longer answer replaced the identifier
  // The next answer leaves the base: false, and the object stays as it was.
  EXPECT_FALSE(column.GetNext());
  EXPECT_EQ(column.Index(), "7.3");
  EXPECT_EQ(column.Value(), "42");
  SnmpUtilOidFree(&base);
}

TEST_F(WebAgentScriptedAgent, SetGetsFirstSkipsAnEqualValueAndRefusesWhatItCannotSend) {
  AsnObjectIdentifier id = oidOf("1.3.6.1.4.1.52807.99.1.0");
  SNMPObject value(id);
  EXPECT_TRUE(value.Set(session.get(), "hello"));
  EXPECT_TRUE(value.Set(session.get(), "world"));
  SNMPObject again(id);
  ASSERT_TRUE(again.Get());
  EXPECT_EQ(again.Value(), "world");
  // A value longer than the set buffer is refused, not cut.
  EXPECT_FALSE(value.Set(session.get(), std::string(128, 'x')));
  ASSERT_TRUE(again.Get());
  EXPECT_EQ(again.Value(), "world");
  // An object the agent does not know stays NULL: no set.
  AsnObjectIdentifier none = oidOf("1.3.6.1.4.1.52807.99.9.0");
  SNMPObject missing(none);
  EXPECT_FALSE(missing.Set(session.get(), "x"));
  SnmpUtilOidFree(&id);
  SnmpUtilOidFree(&none);
}

TEST_F(WebAgentScriptedAgent, NoAnswerIsATimeOut) {
  int silent = zrv::snmptest::boundUdpSocket(0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len);
  SNMPSession quiet("udp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "public", 12, 3);
  quiet.Session()->timeout = 100000; // the library's own defaults would take seconds
  quiet.Session()->retries = 0;
  vb b{};
  AsnObjectIdentifier id = oidOf("1.3.6.1.2.1.1.1.0");
  SnmpUtilOidCpy(&b.name, &id);
  RFC1157VarBindList list{&b, 1};
  int status = 0, index = 0;
  EXPECT_FALSE(SnmpMgrRequest(quiet.Session(), SNMP_REQ_GET, &list, &status, &index));
  EXPECT_EQ(status, 2);
  SnmpUtilVarBindFree(&b);
  SnmpUtilOidFree(&id);
  close(silent);
}

TEST_F(WebAgentScriptedAgent, DataSourcesFetchKeepAndRespectTheirGroup) {
  DataGroup group("Probe", 2, 3);
  const std::vector<uint32_t> base = {1, 3, 6, 1, 4, 1, 52807, 99};
  MIBMgmtDataItem item(1, base, &group);
  EXPECT_EQ(item.Value(""), "hello");
  EXPECT_TRUE(item.IsDataValid());
  MIBMgmtDataItem missing(9, base, &group);
  EXPECT_EQ(missing.Value(""), "NULL");
  MIBMgmtDataTable column(7, {1, 3, 6, 1, 4, 1, 52807, 99, 2}, &group);
  EXPECT_EQ(column.Value("3"), "42");
  EXPECT_EQ(column.ValueCount(), 1u);
  EXPECT_EQ(column.RowIndex(0), "3");
  EXPECT_EQ(column.GetValue("3"), "42");
  MIBMgmtDataTable empty(8, {1, 3, 6, 1, 4, 1, 52807, 99, 2}, &group);
  EXPECT_EQ(empty.Value(""), "");
  EXPECT_EQ(empty.ValueCount(), 0u);
  // A set goes through only with the write level; the cache is left alone.
  EXPECT_TRUE(item.SetValue("again", "", ""));
  EXPECT_EQ(item.Value(""), "hello");
  item.Invalidate();
  EXPECT_EQ(item.Value(""), "again");
  group.WriteLevel(0);
  EXPECT_FALSE(item.SetValue("never", "", ""));
  EXPECT_EQ(column.GetValue("3"), ""); // a direct row read needs the write level too
  // Read level 0: nothing is fetched.
  group.ReadLevel(0);
  item.Invalidate();
  EXPECT_EQ(item.Value(""), "");
  EXPECT_FALSE(item.IsDataValid());
  // With the cache time-out 0 every read fetches anew.
  group.ReadLevel(1);
  inputflag_CacheTimeout = 0;
  EXPECT_EQ(item.Value(""), "again");
  EXPECT_FALSE(item.IsDataValid());
  inputflag_CacheTimeout = -1;
}

TEST_F(WebAgentScriptedAgent, FormSetsGoThroughTheTagsOnlyWithTheWriteRight) {
  DataGroup *group = new DataGroup("Default", 2, 3);
  new ZrvLeafTag("probe", new MIBMgmtDataItem(1, {1, 3, 6, 1, 4, 1, 52807, 99}, group));
  new ZrvLeafTag("fixed", new MIBMgmtDataItem(7, {1, 3, 6, 1, 4, 1, 52807, 99, 2}, group));
  // The column instance is no scalar: its set fails, the other one is applied.
  EXPECT_FALSE(FormData("SNMPSET=1&fixed=5&probe=posted").Process(false, session.get(), ""));
  AsnObjectIdentifier id = oidOf("1.3.6.1.4.1.52807.99.1.0");
  SNMPObject value(id);
  ASSERT_TRUE(value.Get());
  EXPECT_EQ(value.Value(), "posted");
  // A user without the write right (or a group of write level 0) changes nothing.
  group->WriteLevel(0);
  EXPECT_FALSE(FormData("SNMPSET=1&probe=refused").Process(false, session.get(), ""));
  ASSERT_TRUE(value.Get());
  EXPECT_EQ(value.Value(), "posted");
  SnmpUtilOidFree(&id);
  ZorvanTagAbstract::DeleteAllTags();
  DataGroup::DeleteAllGroups();
}

} // namespace
