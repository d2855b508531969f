/*
 * Collects model and SMBIOS builders under section names and turns a parsed server description
 * into a simulated server. Registrations only append to two process-wide lists; buildServer later
 * checks the section names, writes the SMBIOS table and its entry into physical memory, then runs
 * the model builders. Builders run by their order number, not by their place in the JSON, and must
 * all be registered before buildServer is called.
 */
#include "model_registry.h"

#include <algorithm>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim {

// A function-local static is constructed on first use, so a registration made during another
// file's static initialisation finds the list ready.
static std::vector<ModelEntry> &registry() {
  static std::vector<ModelEntry> models;
  return models;
}

ModelRegistration::ModelRegistration(const char *key, ModelBuilder build, int order) {
  registry().push_back({key, order, std::move(build)});
}

const std::vector<ModelEntry> &registeredModels() { return registry(); }

namespace {
struct SmbiosEntry {
  std::string key;
  int order;
  SmbiosBuilder build;
};

std::vector<SmbiosEntry> &smbiosRegistry() {
  static std::vector<SmbiosEntry> builders;
  return builders;
}

void buildSmbios(Sim &sim, const nlohmann::json &server) {
  std::vector<SmbiosEntry> builders = smbiosRegistry();
  // Sorts a copy; builders with equal order keep their registration order.
  std::stable_sort(builders.begin(), builders.end(),
                   [](const SmbiosEntry &a, const SmbiosEntry &b) { return a.order < b.order; });
  SmbiosTable table;
  for (auto &b : builders) {
    if (!server.contains(b.key)) continue;
    try {
      b.build(table, server.at(b.key));
    } catch (const std::exception &e) {
      throw std::runtime_error("section \"" + b.key + "\": " + e.what());
    }
  }
  if (table.empty()) return;
  std::vector<uint8_t> t = table.table(), e = table.entry();
  // Checked before either write, so an oversized table leaves the memory untouched.
  if (t.size() > kSmbiosTableRoom) throw std::runtime_error("the SMBIOS table does not fit the ROM image");
  sim.physWrite(kSmbiosTableAt, t.data(), t.size());
  sim.physWrite(kSmbiosEntryAt, e.data(), e.size());
}
} // namespace

SmbiosRegistration::SmbiosRegistration(const char *key, SmbiosBuilder build, int order) {
  smbiosRegistry().push_back({key, order, std::move(build)});
}

void buildServer(Sim &sim, const nlohmann::json &server) {
  if (!server.is_object()) throw std::runtime_error("the server file must hold a JSON object");
  std::vector<ModelEntry> models = registry();
  std::stable_sort(models.begin(), models.end(),
                   [](const ModelEntry &a, const ModelEntry &b) { return a.order < b.order; });
  // Every name is checked before anything is built. Only models count here, so a section read by
  // an SMBIOS builder needs a model under the same key too.
  for (const auto &item : server.items()) {
    const std::string &key = item.key();
    if (key == "name" || key == "clock" || key == "description") continue;
    bool known = std::any_of(models.begin(), models.end(), [&](auto &m) { return m.key == key; });
    if (!known) throw std::runtime_error("no device model knows the section \"" + key + "\"");
  }
  buildSmbios(sim, server);
  for (auto &m : models) {
    if (!server.contains(m.key)) continue;
    try {
      m.build(sim, server.at(m.key));
    } catch (const std::exception &e) {
      throw std::runtime_error("section \"" + m.key + "\": " + e.what());
    }
  }
}

} // namespace zrv::sim
