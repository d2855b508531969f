// The service catalogue (service_catalogue.txt) held against the build: the factory's two tables
// (ids, order, context converters), the parameters every built service's adapters register (id
// and value kind, exactly), and the names the catalogue gives against the string dictionary.
//
// A service whose creator the factory does not have yet is listed as not built and checked as
// soon as it is: the script service (2) comes with the script replicator.
#include "services/service_factory.h"
#include "base/string_dictionary.h"

#include "model/drives/one_path_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<int, int>; // parameter id, value kind
constexpr int HighestId = 1023;   // every id the probes ask for: 0 to this

struct Parameter {
  int id;
  std::string name, type;
};
struct ServiceEntry {
  std::string cls, readAdapter, writeAdapter, context, readsOf;
  std::vector<Parameter> reads, writes;
};
struct Catalogue {
  std::vector<int> readTable, writeTable;
  std::map<std::string, ServiceEntry> services; // by id text ("null" for the null service)
  std::map<std::pair<int, std::string>, std::string> aliases;
};

Catalogue load() {
  Catalogue catalogue;
  std::ifstream in(ZRV_SERVICE_CATALOGUE);
  EXPECT_TRUE(in.good()) << ZRV_SERVICE_CATALOGUE;
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string verb;
    if (!(words >> verb) || verb[0] == '#')
      continue;
    if (verb == "read-table" || verb == "write-table") {
      for (int id; words >> id;)
        (verb == "read-table" ? catalogue.readTable : catalogue.writeTable).push_back(id);
    } else if (verb == "service") {
      std::string cls;
      words >> current >> cls;
      ServiceEntry &entry = catalogue.services[current];
      entry.cls = cls;
      words >> entry.readAdapter >> entry.writeAdapter >> entry.context;
    } else if (verb == "read" || verb == "write") {
      Parameter p;
      words >> p.id >> p.name >> p.type;
      ServiceEntry &entry = catalogue.services[current];
      (verb == "read" ? entry.reads : entry.writes).push_back(p);
    } else if (verb == "reads-of") {
      words >> catalogue.services[current].readsOf;
    } else if (verb == "alias") {
      int id;
      std::string side, name;
      words >> id >> side >> name;
      catalogue.aliases[{id, side}] = name;
    } else {
      ADD_FAILURE() << "unknown line: " << line;
    }
  }
  return catalogue;
}

int readKind(const std::string &type) {
  static const std::map<std::string, int> kinds = {{"choices", 1}, {"choice", 2}, {"sizes", 3},    {"size", 4},
                                                   {"percents", 5}, {"percent", 6}, {"texts", 7}, {"text", 8}};
  auto it = kinds.find(type);
  return it == kinds.end() ? -1 : it->second;
}
int writeKind(const std::string &type) {
  static const std::map<std::string, int> kinds = {{"none", 0}, {"choice", 1},  {"size", 2},  {"sizes", 3},
                                                   {"percent", 4}, {"texts", 6}, {"text", 7}};
  auto it = kinds.find(type);
  return it == kinds.end() ? -1 : it->second;
}

std::set<Pair> expectedReads(const Catalogue &c, const std::string &id) {
  const ServiceEntry &entry = c.services.at(id);
  const ServiceEntry &source = entry.readsOf.empty() ? entry : c.services.at(entry.readsOf);
  std::set<Pair> pairs;
  for (const Parameter &p : source.reads)
    pairs.insert({p.id, readKind(p.type)});
  return pairs;
}
std::set<Pair> expectedWrites(const Catalogue &c, const std::string &id) {
  std::set<Pair> pairs;
  for (const Parameter &p : c.services.at(id).writes)
    pairs.insert({p.id, writeKind(p.type)});
  return pairs;
}

// Every (id, kind) an adapter's base has registered.
template <class Base> std::set<Pair> registered(const Base &base, int firstKind, int lastKind) {
  std::set<Pair> pairs;
  for (int id = 0; id <= HighestId; ++id)
    for (int kind = firstKind; kind <= lastKind; ++kind)
      if (Base::isFound(base.findParameter(id, kind)))
        pairs.insert({id, kind});
  return pairs;
}

std::string contextName(Service::ContextConverter converter) {
  if (converter == Service::imageCopyContext)
    return "image";
  if (converter == Service::focusPathContext)
    return "path";
  if (converter == Service::discoveryContext)
    return "discovery";
  return "?";
}

class ServiceCatalogue : public ::testing::Test {
protected:
  Catalogue catalogue = load();
  Service::ConcreteServiceFactory factory{std::make_shared<OnePathContext>(), Glue::User(), Glue::Tag()};
};

TEST_F(ServiceCatalogue, DataIsWhole) {
  EXPECT_EQ(catalogue.readTable.size(), 22u);
  EXPECT_EQ(catalogue.writeTable.size(), 17u);
  EXPECT_EQ(catalogue.services.size(), 25u); // 24 ids (the common service among them) and the null service
  for (const auto &[id, entry] : catalogue.services) {
    for (const Parameter &p : entry.reads)
      EXPECT_NE(readKind(p.type), -1) << id << " read " << p.id << " " << p.type;
    for (const Parameter &p : entry.writes)
      EXPECT_NE(writeKind(p.type), -1) << id << " write " << p.id << " " << p.type;
    EXPECT_EQ(entry.readAdapter != "-", entry.reads.size() + entry.readsOf.size() > 0) << id;
    EXPECT_EQ(entry.writeAdapter != "-", !entry.writes.empty()) << id;
  }
}

// The service rows of base/dialog.def, which name every service id in code, are the catalogue's:
// the same ids with the same classes.
TEST_F(ServiceCatalogue, DialogDefinitionNamesTheCataloguesServices) {
  std::map<std::string, std::string> defined; // id text -> class
#define ZRV_SERVICE(id, name, cls) defined.emplace(std::to_string(id), #cls);
#include "base/dialog.def"
  std::map<std::string, std::string> listed;
  for (const auto &[id, entry] : catalogue.services)
    if (id != "null") listed.emplace(id, entry.cls);
  EXPECT_EQ(defined, listed);
}

TEST_F(ServiceCatalogue, FactoryTablesHoldEveryServiceInOrderWithItsContext) {
  const Service::FactoryTables tables = Service::serviceTables();
  std::vector<int> readIds, writeIds;
  for (const Service::ReadRecord &r : tables.read) {
    readIds.push_back(r.id);
    const ServiceEntry &entry = catalogue.services.at(std::to_string(r.id));
    EXPECT_NE(entry.readAdapter, "-") << r.id;
    EXPECT_EQ(contextName(r.converter), entry.context) << "read " << r.id;
  }
  for (const Service::WriteRecord &r : tables.write) {
    writeIds.push_back(r.id);
    const ServiceEntry &entry = catalogue.services.at(std::to_string(r.id));
    EXPECT_NE(entry.writeAdapter, "-") << r.id;
    EXPECT_EQ(contextName(r.converter), entry.context) << "write " << r.id;
  }
  EXPECT_EQ(readIds, catalogue.readTable);
  EXPECT_EQ(writeIds, catalogue.writeTable);
}

TEST_F(ServiceCatalogue, BuiltServicesRegisterExactlyTheirParameters) {
  const Service::FactoryTables tables = Service::serviceTables();
  std::vector<std::string> notBuilt;
  for (const Service::ReadRecord &r : tables.read) {
    const std::string id = std::to_string(r.id);
    if (!r.creator) {
      notBuilt.push_back("read " + id);
      continue;
    }
    Glue::JError error;
    auto service = factory.getService(r.id, Glue::Focus(), error);
    ASSERT_TRUE(service) << id;
    EXPECT_EQ(error.code(), 0) << id;
    EXPECT_EQ(registered(*service, 1, 8), expectedReads(catalogue, id)) << "read side of service " << id;
  }
  for (const Service::WriteRecord &r : tables.write) {
    const std::string id = std::to_string(r.id);
    if (!r.creator) {
      notBuilt.push_back("write " + id);
      continue;
    }
    Glue::JError error;
    auto service = factory.setService(r.id, Glue::Focus(), error);
    ASSERT_TRUE(service) << id;
    EXPECT_EQ(registered(*service, 0, 7), expectedWrites(catalogue, id)) << "write side of service " << id;
  }

  // The common service has no record; an unknown id gets the null service's adapters.
  Glue::JError error;
  EXPECT_EQ(registered(*factory.getService(12, Glue::Focus(), error), 1, 8), expectedReads(catalogue, "12"));
  EXPECT_EQ(registered(*factory.getService(99, Glue::Focus(), error), 1, 8), expectedReads(catalogue, "null"));
  EXPECT_EQ(registered(*factory.setService(99, Glue::Focus(), error), 0, 7), expectedWrites(catalogue, "null"));
  EXPECT_EQ(error.code(), Glue::JError::UnknownService);

  // Services other work brings (the script service with the script replicator) are checked here
  // once the factory has their creators.
  std::string list;
  for (const std::string &side : notBuilt)
    list += " " + side;
  if (!list.empty())
    std::cout << "not built yet, not checked:" << list << std::endl;
}

TEST_F(ServiceCatalogue, NamesAgreeWithTheDictionary) {
  auto byId = [](std::span<const DictionaryEntry> table) {
    std::map<int, std::string> names;
    for (const DictionaryEntry &e : table)
      names.emplace(e.id, std::string(e.name));
    return names;
  };
  const std::map<int, std::string> keys = byId(keyNames()), commands = byId(commandNames());
  auto check = [&](const std::string &service, const char *side, const Parameter &p,
                   const std::map<int, std::string> &names) {
    if (p.name == "-")
      return;
    auto alias = catalogue.aliases.find({p.id, side});
    const std::string expected = alias == catalogue.aliases.end() ? p.name : alias->second;
    auto named = names.find(p.id);
    // An id the dictionary does not name carries the service's own constant name.
    if (named != names.end()) {
      EXPECT_EQ(named->second, expected) << "service " << service << " " << side << " " << p.id;
    }
    for (const auto &[id, name] : names) {
      if (name == p.name) {
        EXPECT_EQ(id, p.id) << "service " << service << " " << side << " " << p.name;
      }
    }
  };
  for (const auto &[id, entry] : catalogue.services) {
    for (const Parameter &p : entry.reads)
      check(id, "read", p, keys);
    // The script service's write ids are the replicator's keywords, named in its own dictionary.
    if (id != "2")
      for (const Parameter &p : entry.writes)
        check(id, "write", p, commands);
  }
}

} // namespace
