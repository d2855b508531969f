// The NIC MIB module: its variable table, value encodings and the poll period's write handler.
#include "nic_fixture.h"
#include "nic_agent.h"
#include "nic_mib.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace zrv::nictest {
namespace {

// Fetches the module's table as a copy and checks its ends exactly, then each row's magic number,
// access and order. The fatal check on the count guards the fixed index 58 used below.
TEST(NicMibTable, FiftyNineVariablesInOidOrderWithTheirMagicNumbers) {
  struct variable7 *copy = nullptr;
  int count = 0;
  ASSERT_EQ(nic_mib_table(&copy, &count), 0);
  ASSERT_EQ(count, 59);
  EXPECT_EQ(copy[0].magic, 1);
  EXPECT_EQ(copy[0].type, ASN_INTEGER);
  EXPECT_EQ(copy[0].namelen, 2);
  EXPECT_EQ(copy[0].name[0], 1u);
  EXPECT_EQ(copy[0].name[1], 1u);
  EXPECT_EQ(copy[58].magic, 68);
  EXPECT_EQ(copy[58].type, ASN_OCTET_STR);
  const oid last[] = {2, 4, 1, 1, 5};
  ASSERT_EQ(copy[58].namelen, 5);
  EXPECT_TRUE(std::equal(last, last + 5, copy[58].name));
  // Magic numbers: 1-4, 14-29, 30, 31-63, 64-68; only the poll period is writable.
  std::string magics;
  for (int i = 0; i < count; ++i) {
    // From row 4 on the number is the row plus 10: row 4 has 14, row 20 has 30 and row 58 has 68.
    int expected = i < 4 ? i + 1 : i < 20 ? i + 10 : i == 20 ? 30 : i + 10;
    EXPECT_EQ(copy[i].magic, expected) << i;
    EXPECT_EQ(copy[i].acl == NETSNMP_OLDAPI_RWRITE, i == 3) << i;
    if (i > 0) {
      // Strictly less, so a duplicate OID fails as well as a misplaced one.
      EXPECT_LT(snmp_oid_compare(copy[i - 1].name, copy[i - 1].namelen, copy[i].name, copy[i].namelen), 0);
    }
  }
  // The copy belongs to the caller, who releases it with free.
  std::free(copy);
}

class NicMib : public NicTable {
protected:
  // A get of one instance below the NIC prefix, through the variable's handler.
  std::string get(int row, std::initializer_list<oid> instance) {
    // The row is an index into the table, not a magic number: row 5 has magic 15.
    const struct variable7 &v = zrvNic_variables[row];
    oid name[MAX_OID_LEN];
    size_t length = v.namelen;
    std::copy(v.name, v.name + v.namelen, name);
    for (oid o : instance) name[length++] = o;
    size_t valueLength = 0;
    WriteMethod *write = nullptr;
    // The cast works because variable7 begins with the same fields as variable and differs only in
    // its shorter name array. The argument 1 asks for an exact match, as a GET does, not for the
    // next instance.
    u_char *value = v.findVar(reinterpret_cast<struct variable *>(const_cast<struct variable7 *>(&v)), name, &length, 1,
                              &valueLength, &write);
    // A null value means no such instance, kept distinct from an instance whose value is empty,
    // which gives "". The explicit length below preserves zero bytes.
    if (value == nullptr) return "<none>";
    return std::string(reinterpret_cast<char *>(value), valueLength);
  }
};

TEST_F(NicMib, OctetStringEncodings) {
  // With one adapter the interface map has two rows: 1 for loopback and 2 for eth0.
  adapter(0);
  EXPECT_EQ(get(5, {1}), std::string("\1\0\0\0", 4)); // loopback interface numbers
  EXPECT_EQ(get(10, {1}), "");                        // loopback: no physical adapters
  EXPECT_EQ(get(11, {1}), "");                        // an all-zero MAC address
  EXPECT_EQ(get(11, {2}), std::string("\x00\x0d\x9d\x10\x02\x00", 6));
  EXPECT_EQ(get(10, {2}), "\1");
  EXPECT_EQ(get(52, {1}), "ZL720-01");
  EXPECT_EQ(get(5, {3}), "<none>"); // no third map row
  EXPECT_EQ(get(5, {}), "<none>");  // a column without an instance
}

// The calls follow the phases of an SNMP set, and their order matters: UNDO can only go back to 20
// because the ACTION before it changed the period to 15.
TEST_F(NicMib, PollPeriodWriteHandler) {
  nic_set_min_poll(10);
  auto write = [](int phase, int32_t value, u_char type = ASN_INTEGER, size_t length = 4) {
    return write_zrvNicOsCommonPollFreq(phase, reinterpret_cast<u_char *>(&value), type, length, nullptr, nullptr, 0);
  };
  EXPECT_EQ(write(RESERVE1, 0), SNMP_ERR_WRONGVALUE);
  EXPECT_EQ(write(RESERVE1, 15, ASN_OCTET_STR), SNMP_ERR_WRONGTYPE);
  EXPECT_EQ(write(RESERVE1, 15, ASN_INTEGER, 8), SNMP_ERR_WRONGLENGTH);
  // RESERVE1 lets 5 through although the minimum is 10; that limit is applied only in ACTION.
  EXPECT_EQ(write(RESERVE1, 5), SNMP_ERR_NOERROR);
  EXPECT_EQ(write(ACTION, 5), SNMP_ERR_WRONGVALUE); // under the minimum
  EXPECT_EQ(write(ACTION, 15), SNMP_ERR_NOERROR);
  EXPECT_EQ(table().poll_period, 15);
  EXPECT_EQ(write(UNDO, 15), SNMP_ERR_NOERROR); // back to the period before the action
  EXPECT_EQ(table().poll_period, 20);
}

TEST_F(NicMib, SettingThePollPeriodRescansAtTheNextRead) {
  adapter(0);
  get(0, {0});
  // Taken after the first get has filled the table. The clock stays at 1000 throughout, so the
  // second get reads no files and the increase at the end comes from setting the period, not from
  // its expiry.
  const long before = nic_files_read();
  get(0, {0});
  EXPECT_EQ(nic_files_read(), before);
  ASSERT_EQ(nic_set_poll_frequency(15), 0);
  get(0, {0});
  EXPECT_GT(nic_files_read(), before);
}

// Each case starts from a reset table. "-s NOT_OK -p 30" still ends with a period of 30, so the
// refusal of sets does not block the period given on the same command line.
TEST_F(NicTable, OptionsApplyTheLastSetChoiceAfterThePollPeriod) {
  struct Case {
    std::vector<std::string> args;
    int result, poll;
    bool setsAllowed;
  } const cases[] = {
      {{"-s", "NOT_OK", "-s", "OK"}, 0, 20, true},
      {{"-s", "NOT_OK", "-p", "30"}, 0, 30, false},
      {{"-p", "10"}, 0, 10, true},
      {{"-t", "NOT_OK"}, 0, 20, true},
  };
  for (const Case &c : cases) {
    nic_reset_for_tests();
    nic_set_min_poll(10);
    std::vector<std::string> words = {"zmanicd"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    // These pointers refer into the strings of words, which must not change until the options are
    // parsed.
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0; // glibc's getopt starts afresh, whatever an earlier parse in this process left
    EXPECT_EQ(nic_options(static_cast<int>(words.size()), argv.data()), c.result);
    EXPECT_EQ(table().poll_period, c.poll);
    // This probe changes the period to 40 where sets are allowed, so it has to follow the check of
    // c.poll.
    EXPECT_EQ(nic_set_poll_frequency(40) == 0, c.setsAllowed);
  }
  EXPECT_EQ(nic_traps_enabled, 0);
  // The flag is a global that outlives this test; the "-t NOT_OK" case cleared it, so it is turned
  // on again for tests that run later in the process.
  nic_traps_enabled = 1;
}

} // namespace
} // namespace zrv::nictest
