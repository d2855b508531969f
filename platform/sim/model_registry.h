// The registry of device models. A model registers itself with the key of its section in the
// server file; zrvsim calls its builder with that section (when the file has it) before serving.
//
//   static zrv::sim::ModelRegistration reg("example", [](Sim &sim, const nlohmann::json &cfg) {...});
//
// Models are linked into zrvsim with zrvsim_add_model() (platform/sim/CMakeLists.txt).
#ifndef ZRV_SIM_MODEL_REGISTRY_H
#define ZRV_SIM_MODEL_REGISTRY_H

#include "sim.h"
#include "smbios_table.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zrv::sim {

using ModelBuilder = std::function<void(Sim &, const nlohmann::json &section)>;

struct ModelEntry {
  std::string key;
  int order; // lower builds first (models that others build on use a lower order)
  ModelBuilder build;
};

struct ModelRegistration {
  ModelRegistration(const char *key, ModelBuilder build, int order = 100);
};

const std::vector<ModelEntry> &registeredModels();

// The structures a model adds to the server's one SMBIOS table, from its section. zrvsim gathers
// them from every model whose section the server file has (lower order first) and places the table
// in the memory image before it builds any model, so a driver core started by a model reads the
// whole table.
using SmbiosBuilder = std::function<void(SmbiosTable &, const nlohmann::json &section)>;

struct SmbiosRegistration {
  SmbiosRegistration(const char *key, SmbiosBuilder build, int order = 100);
};

// Builds the SMBIOS table, then every model whose section the server file has. Throws std::runtime_error naming a
// section no model knows, or the section whose model refused it (a path outside the root, ...).
void buildServer(Sim &sim, const nlohmann::json &server);

} // namespace zrv::sim

#endif
