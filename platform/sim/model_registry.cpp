#include "model_registry.h"

#include <algorithm>
#include <stdexcept>

namespace zrv::sim {

static std::vector<ModelEntry> &registry() {
  static std::vector<ModelEntry> models;
  return models;
}

ModelRegistration::ModelRegistration(const char *key, ModelBuilder build, int order) {
  registry().push_back({key, order, std::move(build)});
}

const std::vector<ModelEntry> &registeredModels() { return registry(); }

void buildServer(Sim &sim, const nlohmann::json &server) {
  if (!server.is_object()) throw std::runtime_error("the server file must hold a JSON object");
  std::vector<ModelEntry> models = registry();
  std::stable_sort(models.begin(), models.end(),
                   [](const ModelEntry &a, const ModelEntry &b) { return a.order < b.order; });
  for (const auto &item : server.items()) {
    const std::string &key = item.key();
    if (key == "name" || key == "clock" || key == "description") continue;
    bool known = std::any_of(models.begin(), models.end(), [&](auto &m) { return m.key == key; });
    if (!known) throw std::runtime_error("no device model knows the section \"" + key + "\"");
  }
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
