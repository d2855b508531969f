// modelcall autoconfig KEY [--policy P] [--max-raid CODE] [--spare YES|NO] [--migration M]: binds an
// automatic configurator to the working copy and resets it; prints what it offers and its defaults
//   policies P... default P
//   raid-choices C...
//   max-raid C
//   spare YES|NO
//   migration-choices M... default M
// then sets the given options in that order (policy, highest RAID level, spare, migration) and
// applies: the working copy then holds the configuration those options produce.
#include "autoconfig/auto_configurator.h"
#include "controller/scsi_controller.h"
#include "tools/modelcall_edits.h"

#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

int runAutoconfig(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out);

namespace {

// The choice identifiers the services exchange.
constexpr const char *kPolicyNames[] = {"RECONFIGURE", "EXPAND", "ADD_NEW_ARRAYS_AND_LDRIVES",
                                        "ADD_NEW_ARRAYS_NO_LDRIVES"};

const char *policyName(std::int32_t policy) {
  return policy >= 0 && policy < 4 ? kPolicyNames[policy] : "NO_CHOICE";
}

const char *migrationName(std::int32_t option) {
  switch (option) {
  case autoconfig::NoMigration:
    return "NO_MIGRATION";
  case autoconfig::MigrateIfNecessary:
    return "MIGRATE_IF_NECESSARY";
  default:
    return "NO_CHOICE";
  }
}

std::optional<std::int32_t> policyOf(const std::string &word) {
  for (std::int32_t p = 0; p < 4; ++p)
    if (word == kPolicyNames[p])
      return p;
  return std::nullopt;
}

std::optional<std::int32_t> migrationOf(const std::string &word) {
  if (word == "NO_MIGRATION")
    return autoconfig::NoMigration;
  if (word == "MIGRATE_IF_NECESSARY")
    return autoconfig::MigrateIfNecessary;
  return std::nullopt;
}

// A RAID level code: 0 RAID 0, 1 RAID 4, 2 RAID 1, 3 RAID 5, 5 ZPR.
std::optional<std::int32_t> raidOf(const std::string &word) {
  for (std::int32_t code : {0, 1, 2, 3, 5})
    if (word == std::to_string(code))
      return code;
  return std::nullopt;
}

std::optional<bool> spareOf(const std::string &word) {
  if (word == "YES")
    return true;
  if (word == "NO")
    return false;
  return std::nullopt;
}

struct Options {
  std::optional<std::int32_t> policy, maxRaid, migration;
  std::optional<bool> spare;
};

// Each option at most once, each with its value; false (with a message on stderr) otherwise.
bool parse(const std::vector<std::string> &arguments, Options &options) {
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string &name = arguments[i];
    if (i + 1 >= arguments.size()) {
      std::cerr << "modelcall: " << name << " needs a value\n";
      return false;
    }
    const std::string &value = arguments[i + 1];
    bool known = true, valid = false, repeated = false;
    if (name == "--policy") {
      repeated = options.policy.has_value();
      valid = (options.policy = policyOf(value)).has_value();
    } else if (name == "--max-raid") {
      repeated = options.maxRaid.has_value();
      valid = (options.maxRaid = raidOf(value)).has_value();
    } else if (name == "--spare") {
      repeated = options.spare.has_value();
      valid = (options.spare = spareOf(value)).has_value();
    } else if (name == "--migration") {
      repeated = options.migration.has_value();
      valid = (options.migration = migrationOf(value)).has_value();
    } else {
      known = false;
    }
    if (!known || repeated) {
      std::cerr << "modelcall: " << (known ? "repeated" : "unknown") << " option " << name << "\n";
      return false;
    }
    if (!valid) {
      std::cerr << "modelcall: bad value " << value << " for " << name << "\n";
      return false;
    }
  }
  return true;
}

} // namespace

int runAutoconfig(QSystemController &copy, const std::vector<std::string> &arguments, std::ostream &out) {
  Options options;
  if (!parse(arguments, options))
    return 2;
  AutoConfigurator configurator;
  configurator.setController(&copy);
  configurator.reset();

  autoconfig::Choices policies = configurator.evaluate();
  out << "policies";
  for (std::int32_t p : policies.offered)
    out << " " << policyName(p);
  out << " default " << policyName(policies.byDefault) << "\n";
  out << "raid-choices";
  for (std::int32_t code : configurator.getRaidChoices())
    out << " " << code;
  out << "\nmax-raid " << configurator.getMaxRaid() << "\n";
  out << "spare " << (configurator.getSpareOption() ? "YES" : "NO") << "\n";
  autoconfig::Choices migrations = configurator.getMigrationChoices();
  out << "migration-choices";
  for (std::int32_t m : migrations.offered)
    out << " " << migrationName(m);
  out << " default " << migrationName(migrations.byDefault) << "\n";

  if (options.policy)
    configurator.setPolicy(*options.policy);
  if (options.maxRaid)
    configurator.setMaxRaid(*options.maxRaid);
  if (options.spare)
    configurator.setSpareOption(*options.spare);
  if (options.migration)
    configurator.setMigrationOption(*options.migration);
  configurator.apply();
  return 0;
}
